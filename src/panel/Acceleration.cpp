/*
 * Decides whether a web view draws with the GPU and sets its policy to match. A user setting wins,
 * then the program's own display, and only then is the OpenGL renderer's name looked up and
 * checked for known software renderers.
 */
#include "panel/Acceleration.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>

#include "platform/Defaults.h"
#include "platform/linux/VirtualDisplay.h"

namespace fw::panel {

bool softwareRenderer(std::string_view renderer) {
    std::string lower(renderer);
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view soft : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "lavapipe"})
        if (lower.find(soft) != std::string::npos) return true;
    return false;
}

// The order is the rule: a user setting of true gives Always even on llvmpipe, and on the own
// display renderer() is not called, so no OpenGL context is made just to choose.
Acceleration chooseAcceleration(std::optional<bool> user, bool ownDisplay, std::optional<std::string> (*renderer)()) {
    if (user) return *user ? Acceleration::Always : Acceleration::Never;
    if (ownDisplay) return Acceleration::Never;
    auto name = renderer();
    if (!name || softwareRenderer(*name)) return Acceleration::Never;
    return Acceleration::EngineDefault;
}

std::optional<std::string> displayRenderer() {
    // The static initialiser runs once, so a failed lookup is remembered as well and not tried
    // again.
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GError* error = nullptr;
        GdkGLContext* context = gdk_display_create_gl_context(display, &error);
        if (!context || !gdk_gl_context_realize(context, &error)) {
            // Two failures meet here: no context was created, or one was created but could not be
            // realized and still has to be released.
            if (error) g_error_free(error);
            if (context) g_object_unref(context);
            return std::nullopt;
        }
        // glGetString answers for the current context, so this comes first, and the text is copied
        // before the context is cleared and released.
        gdk_gl_context_make_current(context);
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::optional<std::string> name;
        if (text) name = text;
        gdk_gl_context_clear_current();
        g_object_unref(context);
        return name;
    }();
    return found;
}

void applyAcceleration(WebKitWebView* view, const platform::Defaults& defaults) {
    Acceleration choice =
        chooseAcceleration(defaults.flag(kAccelerationDefault), platform::VirtualDisplay::active(), &displayRenderer);
    if (choice == Acceleration::EngineDefault) return;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     choice == Acceleration::Always
                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace fw::panel
