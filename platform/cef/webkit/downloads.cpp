/*
 * Reports each engine download whose browser has a download handler, through a download_watch that
 * pairs that browser with a reference-counted download_item. The item serves as CEF's download
 * item and as both of its callbacks. On "decide-destination" the item stores the suggested name
 * and the handler's OnBeforeDownload is called; the handler's Continue then sets the destination
 * or cancels. "failed" and "finished" set the item's flags and report through OnDownloadUpdated.
 * The watch is deleted when the closure of its "finished" connection is destroyed.
 */
#include "platform/cef/webkit/downloads.h"

#include <filesystem>
#include <string>

#include "platform/cef/webkit/engine.h"
#include "platform/win/gtk/gtk_modal.h"

namespace cef_webkit {
namespace {

class download_item : public CefDownloadItem, public CefBeforeDownloadCallback, public CefDownloadItemCallback {
 public:
  // The item keeps its own reference to the download, dropped in the destructor, so the download
  // stays valid for as long as the handler holds the item.
  explicit download_item(WebKitDownload* download) : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {}
  ~download_item() override { g_object_unref(download_); }

  bool IsComplete() override { return complete; }
  bool IsCanceled() override { return canceled; }
  CefString GetFullPath() override {
    const char* uri = webkit_download_get_destination(download_);
    // Before a destination is set there is no URI, and the path is empty.
    char* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    CefString result(path ? path : "");
    g_free(path);
    return result;
  }
  CefString GetSuggestedFileName() override { return suggested; }
  void Cancel() override { webkit_download_cancel(download_); }

  // With show_dialog the user picks the place in a save dialog proposing path; a dialog cancelled
  // (by the user or a quit) cancels the download.
  void Continue(const CefString& download_path, bool show_dialog) override {
    std::string path = download_path;
    // A cancelled dialog returns an empty path, which cancels the download below.
    if (show_dialog) path = ask_for_path(path);
    if (path.empty()) {
      webkit_download_cancel(download_);
      return;
    }
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // When the path cannot be made into a file URI, no destination is set here.
    if (uri) webkit_download_set_destination(download_, uri);
    g_free(uri);
  }

  std::string suggested;
  bool complete = false;
  bool canceled = false;

 private:
  std::string ask_for_path(const std::string& proposed) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    // For example, a proposed "/home/u/a.zip" opens the dialog in /home/u with the name a.zip;
    // with no proposal, the engine's suggested name is offered instead.
    if (!proposed.empty()) {
      const std::filesystem::path place(proposed);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), place.parent_path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), place.filename().c_str());
    } else {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    }
    std::string chosen;
    if (win::run_modal_dialog(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      chosen = file ? file : "";
      g_free(file);
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  WebKitDownload* download_;
};

CefRefPtr<CefDownloadHandler> download_handler_of(CefRefPtr<ui_browser> browser) {
  return browser && browser->client() ? browser->client()->GetDownloadHandler() : nullptr;
}

// One download and the browser that started it.
struct download_watch {
  CefRefPtr<ui_browser> browser;
  CefRefPtr<download_item> item;
};

gboolean on_decide_destination(WebKitDownload*, gchar* suggested_name, download_watch* watch) {
  watch->item->suggested = suggested_name ? suggested_name : "";
  if (auto handler = download_handler_of(watch->browser))
    handler->OnBeforeDownload(watch->browser, watch->item, watch->item->suggested, watch->item);
  // Returning TRUE stops further handlers of the signal, so the destination is left to Continue.
  return TRUE;
}

void report_download(download_watch* watch) {
  if (auto handler = download_handler_of(watch->browser)) handler->OnDownloadUpdated(watch->browser, watch->item, watch->item);
}

void on_download_finished(WebKitDownload*, download_watch* watch) {
  // A download already marked canceled by "failed" is not reported again as complete.
  if (!watch->item->canceled) {
    watch->item->complete = true;
    report_download(watch);
  }
}

void on_download_failed(WebKitDownload*, GError*, download_watch* watch) {
  watch->item->canceled = true;
  report_download(watch);
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  CefRefPtr<ui_browser> browser = browser_of(webkit_download_get_web_view(download));
  // Without a handler no watch is made, and the engine handles the download alone.
  if (!download_handler_of(browser)) return;
  auto* watch = new download_watch{browser, new download_item(download)};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  // The destroy notifier frees the watch together with the "finished" connection.
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), watch,
                        [](gpointer data, GClosure*) { delete static_cast<download_watch*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace cef_webkit
