#pragma once
// A picture of the panel's window once its page has loaded and drawn.
#include <filesystem>
#include <functional>
#include <string>

namespace fw::panel {

class PanelWebView;

// Waits until the page has finished loading, its calls to the bridge have
// answered and it has drawn two frames since (fonts loaded), then writes the
// window as a PNG to `file`: the page's pixels as the page draws them, over
// the window it sits in. Calls `done` with "" or a sentence saying what went
// wrong. A page that never settles is pictured as it stands after `patience`.
void screenshotWhenDrawn(PanelWebView& web, std::filesystem::path file, std::function<void(std::string error)> done,
                         unsigned patienceSeconds = 20);

}  // namespace fw::panel
