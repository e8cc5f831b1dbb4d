#pragma once
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/upload.hpp"

namespace vyk {

// What a handler receives besides the request: the decoded ":name" path segments and query values,
// what the route's guard answered (who is calling), and the streamed file of an upload route.
struct RouteMatch {
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> query;
  std::any caller;
  std::shared_ptr<ReceivedFile> file;
  const std::string& param(const std::string& name) const { return params.at(name); }
};

// The body limits of the three kinds of route, in bytes.
struct BodyLimits {
  std::uint64_t open = 64 * 1024;      // routes anyone may call: small, since nobody is known yet
  std::uint64_t json = 1024 * 1024;    // JSON bodies of routes whose guard let the caller in
  std::uint64_t upload = 0;            // a file upload, streamed to disk as it arrives
};

// What the server does with a request once its header is read, before any byte of its body.
struct Admission {
  // An answer that ends the request here (a refusal, a preflight); the body, if any, is never read.
  std::optional<StringResponse> answer;
  std::uint64_t bodyLimit = 0;
  // Set for an upload route: the body is a multipart form whose file goes to this folder.
  std::optional<FileTarget> fileTarget;
  // Handed back to Router::dispatch with the request.
  std::shared_ptr<const void> route;
  RouteMatch match;
  // Set by the server when it waited for the body after this admission: the caller may have lost its
  // rights meanwhile, so Router::dispatch runs the route's guard again before the handler.
  bool bodyAwaited = false;
};

// Decides from the request's header alone whether the caller may go on, and answers who it is (the
// handler finds it in RouteMatch::caller); throws ApiError to refuse. It runs before the body is read,
// and once more before the handler when the body was waited for.
using RouteGuard = std::function<std::any(const RequestHeader&, const RouteMatch&)>;

enum class RouteBody {
  open,    // anyone may call the route: the small limit of BodyLimits::open
  json,    // the guard must let the caller in first: BodyLimits::json
  upload,  // the guard must let the caller in first; a multipart form's file streamed to the target
};

// Who may call a route and what its body may be.
struct RouteAccess {
  RouteGuard guard;  // empty: anyone
  RouteBody body = RouteBody::open;
  std::optional<FileTarget> uploadTarget;
};

class Router {
 public:
  using Handler = std::function<Reply(const Request&, const RouteMatch&)>;

  explicit Router(BodyLimits limits) : limits_(limits) {}

  // `pattern` is a path of literal segments and ":name" segments, each matching one segment.
  // A route whose body is not `open` must have a guard.
  void add(http::verb method, const std::string& pattern, Handler handler, RouteAccess access = {});

  // Finds the route of a request from its header and runs its guard. Unknown paths, refused callers
  // and preflight requests get their answer here.
  Admission admit(const RequestHeader& header) const;

  // Runs the admitted route and turns an ApiError or a JSON failure into its reply. After a body that
  // was waited for, the guard decides again, against the store as it now stands: a caller it refuses
  // gets the answer a new request would get, and the handler does not run.
  Reply dispatch(const Request& req, const Admission& admission) const;

 private:
  struct Route {
    http::verb method;
    std::vector<std::string> segments;
    Handler handler;
    RouteAccess access;
  };
  BodyLimits limits_;
  std::vector<std::shared_ptr<const Route>> routes_;
};

}  // namespace vyk
