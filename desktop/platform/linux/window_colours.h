// The colours a window draws where its content draws nothing.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkRGBA GdkRGBA;

namespace vyk::platform {

// Gives `window` and what it holds `background` behind them and `text` for their text (a label's),
// in place of the desktop theme's, before its first frame.
void set_window_colours(GtkWidget* window, const GdkRGBA& background, const GdkRGBA& text);

}  // namespace vyk::platform
