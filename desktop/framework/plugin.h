#pragma once

#include <memory>
#include <string>

#include "framework/command_authority.h"

namespace vyk {

// A plugin of the framework: its command set (reached from the page as "plugin:<name>|<command>") and
// a script that the framework injects into the application's own pages.
struct Plugin {
  std::unique_ptr<CommandSet> commands;
  std::string page_script;
};

}  // namespace vyk
