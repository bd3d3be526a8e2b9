/*
 * Reads what a drag offers through GDK's asynchronous calls and hands the results to callbacks. A
 * byte read lives in a heap-allocated ByteRead that passes itself from callback to callback:
 * readData starts it, opened receives the stream, next and piece take turns until the stream ends,
 * and finish answers and frees it. The pasteboard and a running byte read hold separate references
 * on the drop, so such a read can outlive the pasteboard. A failed or oversized byte read answers
 * with nothing, a failed file read with an empty list.
 */
#include "panel/DropPasteboard.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "bridge/LargeBuffers.h"

namespace fw::panel {
namespace {

// 4 << 20 is 4,194,304 bytes, the most one read asks for; a piece may well be shorter.
constexpr gsize kPiece = 4 << 20;

// One read of a type's bytes, alive until it answers.
struct ByteRead {
    GdkDrop* drop;
    std::string type;
    std::uint64_t limit;
    std::function<void(platform::Pasteboard::Text)> done;
    GInputStream* stream = nullptr;
    std::string bytes;

    // The stream is null when opening failed. The drop reference is the one readData took for this
    // read.
    ~ByteRead() {
        if (stream) g_object_unref(stream);
        g_object_unref(drop);
    }
    // Takes back ownership of r, so the caller must return at once and not touch r again. The
    // asynchronous close keeps its own reference to the stream, which lets the destructor drop
    // ours while the close is still running.
    static void finish(ByteRead* r, platform::Pasteboard::Text text) {
        std::unique_ptr<ByteRead> owned(r);
        if (owned->stream) g_input_stream_close_async(owned->stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
        owned->done(std::move(text));
    }
    void next() {
        g_input_stream_read_bytes_async(stream, kPiece, G_PRIORITY_DEFAULT, nullptr, &ByteRead::piece, this);
    }
    static void opened(GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<ByteRead*>(data);
        r->stream = gdk_drop_read_finish(GDK_DROP(source), res, nullptr, nullptr);
        if (!r->stream) return finish(r, std::nullopt);
        r->next();
    }
    static void piece(GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<ByteRead*>(data);
        GBytes* got = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, nullptr);
        if (!got) return finish(r, std::nullopt);
        gsize size = 0;
        auto* p = static_cast<const char*>(g_bytes_get_data(got, &size));
        // An empty piece is how GIO reports the end of the stream, so what has been gathered is
        // the whole answer.
        if (size == 0) {
            g_bytes_unref(got);
            return finish(r, std::move(r->bytes));
        }
        // Never more than the limit, however much the source offers.
        if (size > r->limit - r->bytes.size()) {
            // The bytes held never exceed the limit, so the subtraction above can't wrap. With a
            // limit of 10 and 6 bytes held, 4 more are accepted and 5 end the read without an
            // answer.
            g_bytes_unref(got);
            return finish(r, std::nullopt);
        }
        // Grown by doubling, in room that fresh pages fill fast, never past the limit.
        if (r->bytes.capacity() - r->bytes.size() < size) {
            // With 8 MiB held in a full buffer and a 1 MiB piece, this asks for 16 MiB; a limit of
            // 10 MiB lowers that to 10. The piece still fits, because the check above has shown
            // that held plus new is within the limit.
            std::uint64_t room = std::max(2 * r->bytes.capacity(), r->bytes.size() + size);
            reserveLarge(r->bytes, std::min(room, r->limit));
        }
        r->bytes.append(p, size);
        g_bytes_unref(got);
        r->next();
    }
};

}  // namespace

DropPasteboard::DropPasteboard(GdkDrop* drop) : drop_(GDK_DROP(g_object_ref(drop))) {}

DropPasteboard::~DropPasteboard() { g_object_unref(drop_); }

std::vector<std::string> DropPasteboard::types() const {
    // The formats belong to the drop and are not released here.
    GdkContentFormats* formats = gdk_drop_get_formats(drop_);
    std::vector<std::string> out;
    gsize n = 0;
    const char* const* mimes = gdk_content_formats_get_mime_types(formats, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(mimes[i]);
    // A drag from this process may offer its files as a value only.
    std::string fileList(platform::kFileListType);
    if (gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) &&
        std::find(out.begin(), out.end(), fileList) == out.end())
        out.push_back(fileList);
    return out;
}

void DropPasteboard::readString(const std::string&, std::uint64_t, std::function<void(Text)> done) {
    // The answer comes from the main loop, not from inside this call, as with the other reads. The
    // destroy notify frees the function after its one run.
    auto* later = new std::function<void(Text)>(std::move(done));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
        (*static_cast<std::function<void(Text)>*>(p))(std::nullopt);
        return G_SOURCE_REMOVE;
    }, later, [](gpointer p) { delete static_cast<std::function<void(Text)>*>(p); });
}

void DropPasteboard::readData(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) {
    auto* r = new ByteRead{GDK_DROP(g_object_ref(drop_)), type, limit, std::move(done), nullptr, {}};
    // The pointer is into the read's own copy of the type, not into the caller's string.
    const char* mimes[] = {r->type.c_str(), nullptr};
    gdk_drop_read_async(drop_, mimes, G_PRIORITY_DEFAULT, nullptr, &ByteRead::opened, r);
}

void DropPasteboard::readFiles(std::function<void(std::vector<std::string>)> done) {
    struct FileRead {
        std::function<void(std::vector<std::string>)> done;
    };
    gdk_drop_read_value_async(
        drop_, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<FileRead> r(static_cast<FileRead*>(data));
            std::vector<std::string> paths;
            // The value stays the drop's property, so it is not unset or freed here.
            const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), res, nullptr);
            if (value && G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
                auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
                GSList* files = list ? gdk_file_list_get_files(list) : nullptr;
                for (GSList* l = files; l; l = l->next) {
                    // Locations that are not files on this computer are left out.
                    char* path = g_file_get_path(G_FILE(l->data));
                    if (path) paths.emplace_back(path);
                    g_free(path);
                }
                // Only the list's links are ours; the files in it belong to the GdkFileList.
                g_slist_free(files);
            }
            r->done(std::move(paths));
        },
        new FileRead{std::move(done)});
}

}  // namespace fw::panel
