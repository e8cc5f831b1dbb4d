#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace vyk {

// What a handler receives besides the request: the decoded ":name" path segments and query values.
struct RouteMatch {
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> query;
  const std::string& param(const std::string& name) const { return params.at(name); }
};

class Router {
 public:
  using Handler = std::function<Reply(const Request&, const RouteMatch&)>;

  // `pattern` is a path of literal segments and ":name" segments, each matching one segment.
  void add(http::verb method, const std::string& pattern, Handler handler);

  // Finds the route, runs it and turns an ApiError or a JSON failure into its reply. Preflight
  // requests are answered here.
  Reply dispatch(const Request& req) const;

 private:
  struct Route {
    http::verb method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace vyk
