import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window

    // The window object of the application core: every property and callback.
    required property QtObject core

    title: core.logged_in ? "tarvi · " + core.server_name : "tarvi"
    width: 1100
    height: 720
    visible: false
}
