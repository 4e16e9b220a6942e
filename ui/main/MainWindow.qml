import QtQuick
import QtQuick.Controls
import Tarvi

// The program's one window. Start-up hands it the core's window object as `core`; the window
// shows what the core writes there and raises the core's callbacks, and holds the server page
// (hidden, not dropped, while nobody is logged in), the share dialog and the log-in page.
ApplicationWindow {
    id: window

    required property QtObject core

    readonly property alias page: page

    // The stage's place, as the core reads it to lay the picture window over the stage. Each
    // value is watched on its own, and however many change at once the core hears once.
    readonly property real stage_x: page.stage_x
    readonly property real stage_width: page.stage_width
    readonly property real stage_picture_top: page.stage_picture_top
    readonly property real stage_picture_height: page.stage_picture_height
    readonly property real stage_overlay_height: page.stage_overlay_height

    function stage_changed() {
        core.stage_x = stage_x
        core.stage_width = stage_width
        core.stage_picture_top = stage_picture_top
        core.stage_picture_height = stage_picture_height
        core.stage_overlay_height = stage_overlay_height
        Qt.callLater(window.tell_stage_moved)
    }

    function tell_stage_moved() {
        core.stage_moved()
    }

    // After a log-out the focus must not stay in the hidden server page, where keys would
    // still reach its buttons: the log-in page, made anew in the same turn, takes it.
    function focus_login_page() {
        if (!core.logged_in && login_slot.item)
            login_slot.item.take_focus()
    }

    title: core.logged_in ? "tarvi \u00b7 " + core.server_name : "tarvi"
    minimumWidth: 640
    minimumHeight: 620
    width: 1180
    height: 760
    visible: false
    color: Look.field
    font.pixelSize: Look.font_size

    onStage_xChanged: stage_changed()
    onStage_widthChanged: stage_changed()
    onStage_picture_topChanged: stage_changed()
    onStage_picture_heightChanged: stage_changed()
    onStage_overlay_heightChanged: stage_changed()

    Component.onCompleted: {
        Look.apply_dark(palette)
        core.stage_x = stage_x
        core.stage_width = stage_width
        core.stage_picture_top = stage_picture_top
        core.stage_picture_height = stage_picture_height
        core.stage_overlay_height = stage_overlay_height
    }

    Connections {
        target: window.core

        function onLogged_in_changed() {
            if (window.core.logged_in)
                page.take_focus()
            else
                Qt.callLater(window.focus_login_page)
        }
    }

    // Behind an open dialog nothing takes keys or focus: Tab goes round the dialog alone, and a
    // key meant for it never reaches a button of the page.
    Item {
        objectName: "page_layer"
        anchors.fill: parent
        visible: window.core.logged_in
        enabled: share_slot.item === null

        ServerPage {
            id: page

            objectName: "server_page"
            width: window.width
            height: window.height
            core: window.core
        }
    }

    DialogSlot {
        id: share_slot

        objectName: "share_dialog_slot"
        anchors.fill: parent
        source: "qrc:/Tarvi/dialogs/ShareDialog.qml"
        wanted: window.core.share_dialog_open
        core: window.core
        gives_focus_back: true
        onFocus_lost: {
            if (window.core.logged_in)
                page.take_focus()
        }
    }

    DialogSlot {
        id: login_slot

        objectName: "login_page_slot"
        anchors.fill: parent
        source: "qrc:/Tarvi/dialogs/LoginPage.qml"
        wanted: !window.core.logged_in
        core: window.core
    }
}
