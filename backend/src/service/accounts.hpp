#pragma once
#include <string>

#include "http/router.hpp"
#include "service/context.hpp"

namespace vyk {

struct NewOrganization {
  std::string name;
  std::string cpfCnpj;
  std::string phone;
  std::string adminName;
  std::string adminEmail;
  std::string adminPassword;
  std::string adminRole = "ADMIN";
};

struct CreatedOrganization {
  OrganizationRecord organization;
  UserRecord admin;
};

// Checks the data (ApiError 400, or 409 for an e-mail already in use) and stores the organisation with
// its first user.
CreatedOrganization createOrganization(Store& store, const NewOrganization& data);

// Login, organisations and users.
void addAccountRoutes(Router& router, ServiceContext& ctx);

}  // namespace vyk
