#pragma once

#include <filesystem>
#include <optional>

namespace vyk::platform {

// The per-user local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Absent when neither can be found.
std::optional<std::filesystem::path> local_data_dir();

}  // namespace vyk::platform
