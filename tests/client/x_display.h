/*
 * Starts a throwaway X server as a child process and talks to it as a separate client over xcb.
 * XDisplay waits in its constructor until the server reports its number, so name() can be given to
 * XClient or to a program under test straight away. XClient polls the root window's children for a
 * title, then posts the close message to the window it found. The XDisplay must outlive its
 * clients, because its destructor stops the server.
 */
#pragma once
// A private X server (Xvfb) for one test, and what a window manager does to close a window.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tarvi_test {

// Owns the server process, so it cannot be copied: two owners would both signal and wait for the
// same pid.
class XDisplay {
public:
  // Starts Xvfb on a free display number, which it reports through a pipe.
  XDisplay() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int devnull = open("/dev/null", O_WRONLY);
      // Silences the server's output. The pipe's write end is left open on purpose, since it has
      // to survive the exec for -displayfd to use it.
      dup2(devnull, STDERR_FILENO);
      dup2(devnull, STDOUT_FILENO);
      auto fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      // Reached only if execlp fails. _exit leaves without running the exit handlers and stream
      // flushes that the child inherited from the test process.
      _exit(127);
    }
    // The parent must drop its own copy of the write end. Otherwise the read loop below would
    // never see the end of the pipe if Xvfb exits without reporting a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty())
      name_ = ":" + number;
  }
  ~XDisplay() {
    // The check matters because kill with a pid of -1 would signal every process the user may
    // signal. waitpid then collects the child so that no zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", or empty when Xvfb did not start.
  const std::string& name() const { return name_; }

private:
  pid_t pid_ = -1;
  std::string name_;
};

// A client of the display that finds windows by title and asks them to close.
class XClient {
public:
  explicit XClient(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
      return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = atom("WM_PROTOCOLS");
    delete_window_ = atom("WM_DELETE_WINDOW");
    utf8_name_ = atom("_NET_WM_NAME");
    utf8_string_ = atom("UTF8_STRING");
  }
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return !xcb_connection_has_error(connection_); }

  // A top-level window that is shown and has this title.
  std::optional<xcb_window_t> shown_window(const std::string& title) {
    // Only direct children of the root are searched, so a window that a window manager has wrapped
    // in a frame is not found. The children array lies inside the reply, which is why tree is
    // freed after the loop.
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree)
      return std::nullopt;
    std::optional<xcb_window_t> found;
    auto* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      // The attributes are null if the window went away after the tree was read. It then counts as
      // not shown.
      bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (viewable && title_of(children[i]) == title)
        found = children[i];
    }
    free(tree);
    return found;
  }

  std::optional<xcb_window_t> wait_for_window(const std::string& title,
                                              std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto window = shown_window(title))
        return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // WM_DELETE_WINDOW, as a window manager sends it when the user closes the window.
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols_;
    event.data.data32[0] = delete_window_;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection_, false, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // xcb only queues requests, so without the flush the message could stay in the local buffer.
    xcb_flush(connection_);
  }

private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, false, strlen(name), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
  }

  std::string title_of(xcb_window_t window) {
    // The limit of 256 is in 32-bit units, so up to 1,024 bytes of title are read. A property that
    // is missing or not of type UTF8_STRING gives an empty title.
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, false, window, utf8_name_, utf8_string_, 0, 256),
        nullptr);
    std::string title;
    if (reply)
      title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   size_t(xcb_get_property_value_length(reply)));
    free(reply);
    return title;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, delete_window_ = 0, utf8_name_ = 0, utf8_string_ = 0;
};

} // namespace tarvi_test
