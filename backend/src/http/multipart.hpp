#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vyk {

struct FormFile {
  std::string fileName;
  std::string_view content;  // points into the body given to findFormFile
};

// Finds the part named `field` of a multipart/form-data body (RFC 7578). nullopt when the content type
// is not multipart with a boundary, the body is malformed, or no such part holds a file.
std::optional<FormFile> findFormFile(std::string_view contentType, std::string_view body, std::string_view field);

}  // namespace vyk
