import QtQuick
import QtQuick.Layouts
import Tarvi

// Where a watched screen share is shown. The picture itself is a native window that the core
// lays over the picture area; the stage draws the black ground, the bar of controls along its
// top, the message while there is no picture, and hides the bar in full screen once the
// pointer has rested for 2.5 s away from it.
Rectangle {
    id: root

    required property QtObject core

    // The chat beside or under the stage is shown; the chat toggle flips it and opening a text
    // channel sets it. It, the open quality strip and the restored volume outlive each share.
    property bool chat_shown: true
    property real volume_before_mute: 1
    property bool quality_open: false
    property bool controls_shown: true
    property real last_pointer_x: 0
    property real last_pointer_y: 0

    readonly property bool full_screen: core.full_screen
    readonly property bool controls_visible: !full_screen || controls_shown || quality_open
    readonly property real bar_height: quality_open ? 100 : 56
    readonly property real picture_top: full_screen ? 0 : bar_height
    readonly property real overlay_height: full_screen && controls_visible ? bar_height : 0
    readonly property alias focus_scope: scope

    function pointer_at(x, y) {
        if (Math.abs(x - last_pointer_x) < 0.000001 && Math.abs(y - last_pointer_y) < 0.000001)
            return
        last_pointer_x = x
        last_pointer_y = y
        controls_shown = true
        hide_timer.restart_if_running()
    }

    color: "#000000"
    clip: true

    onFull_screenChanged: {
        controls_shown = true
        hide_timer.restart_if_running()
        scope.forceActiveFocus(Qt.OtherFocusReason)
    }

    Timer {
        id: hide_timer

        function restart_if_running() {
            if (running)
                restart()
        }

        interval: 2500
        repeat: true
        running: root.full_screen && root.controls_shown
        onTriggered: {
            if (!bar_area.containsMouse)
                root.controls_shown = false
        }
    }

    FocusScope {
        id: scope

        objectName: "stage_focus"
        anchors.fill: parent
        focus: true

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Escape && root.full_screen) {
                event.accepted = true
                root.core.toggle_full_screen()
            }
        }

        MouseArea {
            objectName: "stage_area"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            cursorShape: root.full_screen && !root.controls_shown ? Qt.BlankCursor : Qt.ArrowCursor
            onPositionChanged: mouse => root.pointer_at(mouse.x, mouse.y)
            onPressed: mouse => root.pointer_at(mouse.x, mouse.y)
            onReleased: mouse => root.pointer_at(mouse.x, mouse.y)
            onDoubleClicked: root.core.toggle_full_screen()
        }

        Loader {
            x: 24
            y: root.picture_top
            active: root.core.stage_message !== ""
            sourceComponent: StageText {
                width: root.width - 48
                height: root.height - root.picture_top
                text: root.core.stage_message
            }
        }

        Rectangle {
            id: bar

            objectName: "stage_bar"
            y: root.controls_visible ? 0 : -height
            width: root.width
            height: root.bar_height
            color: "#1b1d25"

            MouseArea {
                id: bar_area

                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }

            RowLayout {
                x: 20
                width: root.width - 32
                height: 56
                spacing: 10

                Item {
                    Layout.preferredWidth: 34
                    Layout.fillHeight: true

                    LiveBadge {
                        y: 20
                    }
                }

                Text {
                    objectName: "watched_name"
                    Layout.fillHeight: true
                    text: root.core.watched_name
                    color: Look.bright
                    font.pixelSize: 15
                    font.weight: 600
                    verticalAlignment: Text.AlignVCenter

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "watched_title"
                    Layout.fillHeight: true
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: implicitWidth
                    text: root.core.watched_title
                    color: Look.normal
                    font.pixelSize: Look.font_size
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    Layout.fillHeight: true
                    active: root.core.stage_status_alert || root.width > 760
                    visible: active
                    sourceComponent: StageStatusLine {
                        text: root.core.stage_status
                        alert: root.core.stage_status_alert
                    }
                }

                Loader {
                    Layout.fillHeight: true
                    active: root.core.watched_has_sound
                    visible: active
                    sourceComponent: StreamSoundControl {
                        volume: root.core.watch_volume
                        stage_width: root.width
                        volume_before_mute: root.volume_before_mute
                        onMuting: volume => root.volume_before_mute = volume
                        onVolume_chosen: volume => root.core.set_watch_volume(volume)
                    }
                }

                Row {
                    spacing: 2
                    Layout.fillHeight: true

                    Item {
                        width: 32
                        height: 56

                        BarButton {
                            objectName: "quality_button"
                            y: 12
                            icon: "M4 8 h9 M17 8 h3 M13 8 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0 M4 16 h3 M11 16 h9 M7 16 a2 2 0 1 0 4 0 a2 2 0 1 0 -4 0"
                            label: "Quality"
                            onClicked: root.quality_open = !root.quality_open
                        }
                    }

                    Loader {
                        active: !root.full_screen
                        visible: active
                        sourceComponent: ChatToggle {
                            chat_shown: root.chat_shown
                            onToggle: root.chat_shown = !root.chat_shown
                        }
                    }

                    Item {
                        width: 32
                        height: 56

                        BarButton {
                            objectName: "full_screen_button"
                            y: 12
                            icon: root.full_screen ? "M9 4 v5 h-5 M20 9 h-5 v-5 M15 20 v-5 h5 M4 15 h5 v5"
                                                   : "M4 9 v-5 h5 M15 4 h5 v5 M20 15 v5 h-5 M9 20 h-5 v-5"
                            label: root.full_screen ? "Leave full screen" : "Full screen"
                            onClicked: root.core.toggle_full_screen()
                        }
                    }

                    Item {
                        width: 32
                        height: 56

                        BarButton {
                            objectName: "stop_watching_button"
                            y: 12
                            icon: "M6 6 l12 12 M18 6 l-12 12"
                            label: "Stop watching"
                            onClicked: root.core.stop_watching()
                        }
                    }
                }
            }

            Loader {
                y: 56
                active: root.quality_open
                sourceComponent: WatchQualitySettings {
                    width: root.width
                    size_choice: root.core.watch_size_choice
                    fps_choice: root.core.watch_fps_choice
                    onSize_chosen: index => root.core.choose_watch_size(index)
                    onFps_chosen: index => root.core.choose_watch_fps(index)
                }
            }

            Rectangle {
                y: root.bar_height - 1
                width: root.width
                height: 1
                color: Look.line
            }
        }
    }
}
