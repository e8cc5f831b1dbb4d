#include "service/releases.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <regex>

#include "http/multipart.hpp"
#include "service/ai_address.hpp"

namespace vyk {

using nlohmann::json;
using verb = http::verb;
using status = http::status;

namespace {

// Stored files are named by the service: a random id and the upload's extension when it is plain.
std::string storedFileName(const std::string& uploadName) {
  static const std::regex plainExtension(R"(\.[A-Za-z0-9]{1,10}$)");
  std::smatch m;
  std::string ext;
  if (std::regex_search(uploadName, m, plainExtension)) {
    ext = m.str();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return newRecordId() + ext;
}

Reply latestVersion(ServiceContext& ctx, const Request&) {
  const auto r = ctx.store.latestRelease();
  if (!r) return jsonReply(status::ok, json::object());
  return jsonReply(status::ok,
                   {{"version", r->version}, {"downloadUrl", r->downloadUrl}, {"notes", r->notes}, {"mandatory", r->mandatory}});
}

Reply publish(ServiceContext& ctx, const Request& req) {
  const auto user = authenticate(ctx, req, {"SUPERADMIN"});
  const json body = parseJsonObject(req);
  ReleaseRecord r;
  r.version = requireText(requireString(body, "version", "version"), "Informe o número da versão.");
  r.downloadUrl = trim(requireString(body, "downloadUrl", "downloadUrl"));
  if (!parseHttpUrl(r.downloadUrl)) {
    throw ApiError(status::bad_request, "URL de download inválida: informe um endereço http ou https completo.");
  }
  r.notes = optionalString(body, "notes", "notes").value_or("");
  if (const auto it = body.find("mandatory"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) throw ApiError(status::bad_request, "Campo inválido: mandatory.");
    r.mandatory = it->get<bool>();
  }
  ctx.store.publishRelease(r);
  spdlog::info("release {} published by {}", r.version, user.id);
  return jsonReply(status::ok, {{"message", "Versão publicada."}});
}

Reply upload(ServiceContext& ctx, const Request& req) {
  const auto user = authenticate(ctx, req, {"SUPERADMIN"});
  const auto file = findFormFile(std::string(req[http::field::content_type]), req.body(), "file");
  if (!file) throw ApiError(status::bad_request, "Envie o arquivo no campo \"file\" de um formulário multipart.");
  if (file->content.empty()) throw ApiError(status::bad_request, "O arquivo enviado está vazio.");
  const std::string name = storedFileName(file->fileName);
  const auto path = ctx.uploadsDir / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file->content.data(), static_cast<std::streamsize>(file->content.size()));
    if (!out) throw std::runtime_error("cannot write the uploaded file " + path.string());
  }
  spdlog::info("release file {} ({} bytes) uploaded by {}", name, file->content.size(), user.id);
  return jsonReply(status::ok, {{"downloadUrl", ctx.publicUrl + "/uploads/" + name}});
}

Reply download(ServiceContext& ctx, const Request& req, const RouteMatch& m) {
  static const std::regex storedName(R"(^[0-9a-f]{24}(\.[a-z0-9]{1,10})?$)");
  const std::string& name = m.param("name");
  if (!std::regex_match(name, storedName)) throw ApiError(status::not_found, "Arquivo não encontrado.");
  FileResponse res{status::ok, req.version()};
  boost::beast::error_code ec;
  res.body().open((ctx.uploadsDir / name).c_str(), boost::beast::file_mode::scan, ec);
  if (ec) throw ApiError(status::not_found, "Arquivo não encontrado.");
  res.set(http::field::content_type, "application/octet-stream");
  res.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
  res.prepare_payload();
  return res;
}

}  // namespace

void addReleaseRoutes(Router& r, ServiceContext& ctx) {
  r.add(verb::get, "/settings/latest-version", withContext(ctx, latestVersion));
  r.add(verb::post, "/settings/release", withContext(ctx, publish));
  r.add(verb::post, "/settings/upload-release", withContext(ctx, upload));
  r.add(verb::get, "/uploads/:name", withContext(ctx, download));
}

}  // namespace vyk
