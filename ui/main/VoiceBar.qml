import QtQuick
import Tarvi

// The panel between the channel list and the user panel while the user is in a voice room:
// the room's name under a speaker that is green while the sound works and red while there is
// a device problem, the share and leave buttons, and below them the sharing controls and the
// problem text while there are any.
Rectangle {
    id: root

    required property QtObject core
    // A share runs whatever its title says; a title may even be empty.
    readonly property bool sharing: core.sharing
    readonly property bool has_problem: core.sound_problem !== ""

    // 10 above, 4 below and 4 between the cells that exist.
    readonly property real controls_y: 10 + 32 + 4
    readonly property real problem_y: controls_y + (controls.item ? controls.item.height + 4 : 0)

    objectName: "voice_bar"
    width: 248
    height: problem_y + (problem.item ? problem.item.height + 4 : 0)
    color: Look.with_alpha(Look.chosen, 0.45)

    Rectangle {
        width: 248
        height: 1
        color: Look.line
    }

    Item {
        id: row

        x: 18
        y: 10
        width: 220
        height: 32

        LineIcon {
            objectName: "voice_speaker"
            y: 7
            icon: "M4 9 v6 h4 l5 4 v-14 l-5 4 z M16.5 9 a4.5 4.5 0 0 1 0 6"
            color: root.has_problem ? Look.problem : Look.active
        }

        Text {
            objectName: "voice_room_name"
            x: 26
            // The share button's 32 and its gap of 8 go to the name while the user shares.
            width: 220 - 26 - 8 - 32 - (root.sharing ? 0 : 40)
            height: 32
            text: root.core.voice_channel_name
            color: Look.bright
            font.pixelSize: Look.font_size
            font.weight: 600
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            x: 148
            active: !root.sharing
            sourceComponent: ShareScreenButton {
                onClicked: root.core.refresh_share_sources()
            }
        }

        BarButton {
            objectName: "leave_voice_button"
            x: 188
            icon: "M14 4 h4 a2 2 0 0 1 2 2 v12 a2 2 0 0 1 -2 2 h-4 M8 8 l-4 4 l4 4 M4 12 h11"
            label: "Leave the voice channel"
            onClicked: root.core.leave_voice()
        }
    }

    Loader {
        id: controls

        x: 18
        y: root.controls_y
        active: root.sharing
        sourceComponent: SharingControls {
            share_title: root.core.share_title
            share_status: root.core.share_status
            onChange_share: root.core.refresh_share_sources()
            onStop_sharing: root.core.stop_sharing()
        }
    }

    Loader {
        id: problem

        x: 18
        y: root.problem_y
        active: root.has_problem
        sourceComponent: VoiceBarErrorText {
            text: root.core.sound_problem
        }
    }
}
