#pragma once

#include <filesystem>
#include <optional>

namespace vyk::platform {

// The per-user local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. Absent when neither can be found.
std::optional<std::filesystem::path> local_data_dir();

// The per-user roaming application-data folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. Absent when neither can be found.
std::optional<std::filesystem::path> roaming_data_dir();

}  // namespace vyk::platform
