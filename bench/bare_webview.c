/* The bare web view the panel's start is measured against: a GTK 4 window of
 * 400 x 720 with a WebKitGTK 6.0 web view and nothing else, loading a page by
 * file URL. A script-message handler "fw" with replies answers every call at
 * once with an empty object, so the page's first call is answered as soon as
 * the engine can. Once the page has loaded and drawn two frames (the same
 * wait as `framewick panel --screenshot`), it writes the view's picture as a
 * PNG and prints the page's start-up marks as one JSON line on standard error,
 * the same line `framewick panel` prints with FRAMEWICK_STARTUP_TIMES=1.
 *
 *   bare_webview PAGE.html PICTURE.png   (on a display: run it under xvfb-run)
 */
#include <stdio.h>
#include <stdlib.h>
#include <webkit/webkit.h>

#include "panel/PageMarks.h"

static const char *drawn = FRAMEWICK_DRAWN_SCRIPT;

static const char *picture;
static char *marks;
static int status = 1;
static GMainLoop *loop;

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
    JSCValue *answer = jsc_value_new_object(jsc_value_get_context(value), NULL, NULL);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static void on_snapshot(GObject *source, GAsyncResult *result, gpointer d) {
    GError *error = NULL;
    GdkTexture *texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!texture) {
        fprintf(stderr, "bare_webview: %s\n", error->message);
        g_error_free(error);
    } else {
        if (gdk_texture_save_to_png(texture, picture)) {
            status = 0;
            fprintf(stderr, "{\"page\":%s,\"picture\":%.1f}\n", marks ? marks : "null", g_get_real_time() / 1000.0);
        }
        g_object_unref(texture);
    }
    g_main_loop_quit(loop);
}

static void on_drawn(GObject *source, GAsyncResult *result, gpointer d) {
    JSCValue *v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    if (v) {
        if (jsc_value_is_string(v)) marks = jsc_value_to_string(v);
        g_object_unref(v);
    }
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 NULL, on_snapshot, NULL);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer d) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(view, drawn, -1, NULL, NULL, NULL, NULL, on_drawn, NULL);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bare_webview PAGE.html PICTURE.png\n");
        return 2;
    }
    picture = argv[2];
    gtk_init();
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::fw", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", NULL);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
    GtkWidget *window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 720);
    gtk_window_set_child(GTK_WINDOW(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    char *uri = g_filename_to_uri(argv[1], NULL, NULL);
    if (!uri) {
        fprintf(stderr, "bare_webview: %s is not an absolute path\n", argv[1]);
        return 2;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_window_present(GTK_WINDOW(window));
    loop = g_main_loop_new(NULL, FALSE);
    g_main_loop_run(loop);
    return status;
}
