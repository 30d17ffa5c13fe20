/*
 * Opens a GTK window around a WebKit view that loads the embedded page over a custom scheme, and
 * stays in the main loop until the window is destroyed. Page calls arrive as script messages:
 * on_call hands the dispatcher work to answer_message, while on_open_url replies on the spot.
 * Dialogs requested from other threads are carried to the main thread by on_main_and_wait and
 * shown by choose. The signal handlers are static functions that get the Window back through their
 * user-data pointer, so the object must stay in place as long as GTK or WebKit can call them.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <future>
#include <string_view>
#include <thread>

#include "bind/bridge.h"
#include "shell/page_reply.h"

namespace kivo::shell {
namespace {

using bind::answer_call;
using bind::bridge_relay_script;
using bind::bridge_script;
using bind::browser_url_allowed;
using bind::Context;
using bind::FileFilter;
using bind::kBridgeWorld;
using bind::kPageRoot;
using bind::OpenDialogOptions;
using bind::page_mime_type;
using bind::page_navigation_allowed;
using bind::SaveDialogOptions;
using bind::Transport;

// The load of kPageRoot reaches serve_page_file only if that address uses this scheme, so the two
// constants have to change together.
constexpr char kScheme[] = "kivo";

// Runs the function on the thread that owns the default main context, where GTK calls belong, and
// blocks the caller until the result is there.
template <class T>
T on_main_and_wait(std::function<T()> run) {
  // A caller already on the main thread runs the work directly: posting it and then waiting would
  // block the very loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return run();
  std::promise<T> done;
  auto answer = done.get_future();
  post_to_main([&] { done.set_value(run()); });
  return answer.get();
}

// Takes ownership of a GLib-allocated string: the text is copied and the original freed. Null
// gives an empty string, and g_free accepts null.
std::string take_string(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Turns each FileFilter into one GTK filter, splitting its pattern list at semicolons:
// "*.png;;*.jpg" gives the two patterns *.png and *.jpg, the empty piece between them being
// skipped.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.DisplayName.c_str());
    std::string_view patterns = f.Pattern;
    while (!patterns.empty()) {
      std::size_t cut = patterns.find(';');
      std::string one(patterns.substr(0, cut));
      if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
      // Without a further semicolon the rest becomes empty, which ends the loop; cut + 1 would
      // otherwise wrap round to 0 and start the list again.
      patterns = cut == std::string_view::npos ? std::string_view() : patterns.substr(cut + 1);
    }
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

class Window final : public bind::Dialogs {
 public:
  explicit Window(const WindowOptions& options) : options_(options) {
    if (const char* script = std::getenv("KIVO_SHELL_TEST_SCRIPT")) test_script_ = script;
  }

  Result<void> run() {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    // make_web_view and the page's calls dereference the dispatcher, so a null one is turned away
    // before any widget exists.
    if (!options_.dispatcher) return fail("no bound objects were given");

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // closed_ is set before the loop is told to quit, so dialog requests made afterwards fail
    // instead of waiting for a loop that no longer runs. The unary plus turns the lambda into the
    // plain function pointer that G_CALLBACK casts.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Window*>(self)->closed_ = true;
                       gtk_main_quit();
                     }),
                     this);

    view_ = make_web_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, std::string(kPageRoot).c_str());

    // The hook may open dialogs, and those wait for the main loop that starts on the next line, so
    // it cannot run on this thread first.
    if (options_.on_startup) std::thread(options_.on_startup, Context(this)).detach();
    gtk_main();
    return {};
  }

  Result<std::string> save_file(const SaveDialogOptions& options) override {
    // choose checks closed_ again, because the window can be destroyed between this test and the
    // moment the posted work runs.
    if (closed_) return fail("the window is closed");
    return on_main_and_wait<Result<std::string>>([&] {
      return choose(GTK_FILE_CHOOSER_ACTION_SAVE, options.Title, options.Filters, options.DefaultDirectory,
                    options.DefaultFilename);
    });
  }

  Result<std::string> open_file(const OpenDialogOptions& options) override {
    if (closed_) return fail("the window is closed");
    // The empty folder and name have no effect: choose reads them for the save action only.
    return on_main_and_wait<Result<std::string>>(
        [&] { return choose(GTK_FILE_CHOOSER_ACTION_OPEN, options.Title, options.Filters, "", ""); });
  }

  Result<std::string> choose_folder(std::string_view title) override {
    if (closed_) return fail("the window is closed");
    // choose takes a std::string, and this copy stays alive while the call waits for its answer.
    std::string t(title);
    return on_main_and_wait<Result<std::string>>(
        [&] { return choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, t, {}, "", ""); });
  }

 private:
  // Builds the view from the bottom up: data manager and context, then scripts and message
  // handlers, then the view that joins them. run() loads the page only afterwards, so the scripts
  // and handlers are in place before the first document starts.
  WebKitWebView* make_web_view() {
    // The page's local storage must outlive the process, so the web view keeps its data in a
    // folder of its own rather than an ephemeral session.
    std::string data_dir = std::string(g_get_user_data_dir()) + "/kivo/webview";
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/kivo/webview";
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so the local one can go.
    g_object_unref(data);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // The Window is passed as a bare pointer with no destroy callback, so it has to outlive the
    // context's requests.
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page_file, this, nullptr);

    // window.kivo in the page's world; the message handlers and the relay to them in the bridge's
    // own world, so that no page script (of any frame) can post to the handlers directly.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string page_pattern = std::string(kPageRoot) + "*";
    // Limits both scripts to documents whose address begins with kPageRoot. The list ends with a
    // null pointer, as WebKit expects.
    const char* allow[] = {page_pattern.c_str(), nullptr};
    std::string script = bridge_script(*options_.dispatcher, Transport::kWindow);
    std::string relay = bridge_relay_script();
    WebKitUserScript* page_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* relay_script =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, relay_script);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(relay_script);
    webkit_user_script_unref(page_script);
    // The detail after the double colon must equal the handler name registered below. Connecting
    // first leaves no moment in which a message could arrive with nothing to answer it.
    g_signal_connect(content, "script-message-with-reply-received::kivo", G_CALLBACK(on_call), this);
    g_signal_connect(content, "script-message-with-reply-received::kivoOpenURL", G_CALLBACK(on_open_url), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kivo", kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kivoOpenURL", kBridgeWorld);

    // The context and the content manager can only be given at construction, hence g_object_new
    // with properties rather than setters later.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const Colour& bg = options_.background;
    // GDK wants channels from 0 to 1: a value of 51 becomes 51 / 255.0 = 0.2. Dividing by a double
    // matters, since integer division would turn everything below 255 into 0.
    GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    return view;
  }

  // Answers one request for the custom scheme from the embedded folder, finishing it with either
  // the file's bytes or a not-found error.
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<Window*>(self_ptr);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Files are looked up without the leading slash, so "/app.js" is found as "app.js". The path
    // is not empty by now, so substr(1) cannot throw. An address outside kPageRoot ends as not
    // found, like a missing file.
    auto bytes = uri.starts_with(kPageRoot) ? self->options_.page.find(std::string_view(path).substr(1))
                                            : std::nullopt;
    if (!bytes) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // The embedded bytes live as long as the program; the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    // The type comes from the rewritten path, so a request for "/" is typed as index.html.
    webkit_uri_scheme_response_set_content_type(response, std::string(page_mime_type(path)).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default, which
  // lets the load go on.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A request without an address is refused along with those page_navigation_allowed rejects.
    if (uri && page_navigation_allowed(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Each call runs on a thread of its own; its answer goes back to the page on the main thread, made
  // in the JavaScript context WebKit uses when the answer is ready (a call can outlast the one its
  // message was read in: a restore through a slow link takes minutes).
  static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer self_ptr) {
    auto* self = static_cast<Window*>(self_ptr);
    // A message that is not a string becomes an empty request, which still goes through
    // answer_call rather than being dropped.
    std::string request = jsc_value_is_string(message) ? take_string(jsc_value_to_string(message)) : "";
    // The lambda owns the request text and a copy of the dispatcher pointer, so it needs neither
    // the message nor the Window when it runs on another thread.
    answer_message(self->view_, kBridgeWorld, reply,
                   [dispatcher = self->options_.dispatcher, request = std::move(request)] {
                     return answer_call(*dispatcher, request);
                   });
    return TRUE;
  }

  // Hands an address to the user's browser if browser_url_allowed accepts it. The page gets the
  // same null reply whether the address was refused, failed to open or opened.
  static gboolean on_open_url(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self_ptr) {
    auto* self = static_cast<Window*>(self_ptr);
    std::string url = jsc_value_is_string(message) ? take_string(jsc_value_to_string(message)) : "";
    if (browser_url_allowed(url)) {
      GError* err = nullptr;
      // Nothing to tell the page when no browser takes the address.
      if (!gtk_show_uri_on_window(self->window_, url.c_str(), GDK_CURRENT_TIME, &err)) g_clear_error(&err);
    }
    // Answered before the signal returns, in the message's own context: WebKit's until then.
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<Window*>(self_ptr);
    // WebKit reports a finished load for each navigation; test_started_ keeps a later one from
    // running the script again.
    if (event != WEBKIT_LOAD_FINISHED || self->test_script_.empty() || self->test_started_) return;
    self->test_started_ = true;
    // Length -1 marks the script as null-terminated, and the null world name selects the page's
    // own world, where window.kivo lives.
    webkit_web_view_call_async_javascript_function(view, self->test_script_.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_test_script_done, self);
  }

  static void on_test_script_done(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<Window*>(self_ptr);
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (value) {
      // When the value has no JSON form the text comes back empty, and null is printed so that the
      // reader still gets its line.
      std::string json = take_string(jsc_value_to_json(value, 0));
      std::printf("%s\n", json.empty() ? "null" : json.c_str());
      g_object_unref(value);
    } else {
      std::printf("script failed: %s\n", err ? err->message : "unknown error");
      g_clear_error(&err);
    }
    // Standard output is buffered when it goes to a pipe, so the line is pushed out before the
    // window starts to close.
    std::fflush(stdout);
    gtk_window_close(self->window_);
  }

  // Shows one native dialog and waits for it. It has to run on the main thread, which its callers
  // ensure through on_main_and_wait. An accepted dialog gives the path, a cancelled one an empty
  // string, and a location without a local path an error.
  Result<std::string> choose(GtkFileChooserAction action, const std::string& title,
                             const std::vector<FileFilter>& filters, const std::string& folder,
                             const std::string& name) {
    if (closed_) return fail("the window is closed");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window_, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // GLib returns null when no documents folder is configured, so an empty string is passed on
      // instead.
      const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      const std::string start = bind::save_dialog_folder(folder, documents ? documents : "", g_get_home_dir());
      if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    add_filters(chooser, filters);
    // This runs a nested main loop: page requests, posted work and even the window's destruction
    // can be handled before it returns.
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    Result<std::string> chosen = std::string();
    if (response == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(chooser);
      if (file)
        chosen = take_string(file);
      else
        chosen = fail("the chosen location is not on a local disk");
    }
    // No parent widget owns a native chooser, so its creator must drop the reference.
    g_object_unref(dialog);
    return chosen;
  }

  // The options are copied, but the dispatcher behind the pointer is not: it must outlive every
  // call made from the page.
  const WindowOptions options_;
  std::string test_script_;
  bool test_started_ = false;
  // Atomic because dialog methods read it on worker threads while the destroy handler writes it on
  // the main thread.
  std::atomic<bool> closed_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

Result<void> run(const WindowOptions& options) {
  return_freed_blocks_at_once();
  // Bound calls and the start-up hook hold the window (as their dialogs' host) on threads that
  // may outlive the main loop, and the process ends right after it; so the window is never freed.
  auto* window = new Window(options);
  return window->run();
}

}  // namespace kivo::shell
