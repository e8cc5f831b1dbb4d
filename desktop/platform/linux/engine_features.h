// The engine's features that the program's own web views set apart from the engine's defaults.
#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace vyk::platform {

// Sets, in `settings`, each feature of the table in engine_features.cpp that this engine lists; a
// feature the engine does not list is left alone.
void set_engine_features(WebKitSettings* settings);

}  // namespace vyk::platform
