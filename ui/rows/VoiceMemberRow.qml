import QtQuick
import Tarvi

// One member of a voice channel: avatar with initials, name, a crossed microphone (or crossed
// headphones) while muted and a "LIVE" badge while sharing. A green ring shows who talks. Only
// a sharing member is clickable; `clicked` then asks to watch the share. Its data are the roles
// of a member row.
Item {
    id: row

    required property string initials
    required property string name
    required property color color
    required property int peer
    required property bool deafened
    required property bool muted
    required property bool sharing
    required property bool talking
    required property bool watched
    required property int index

    // The name and the first state word that applies, so a deafened member is only "can't
    // hear" and a muted one never "talking".
    readonly property string summary: name + (deafened ? ", can't hear" : muted ? ", muted"
                                                                               : talking ? ", talking" : "")
                                      + (sharing ? ", shares their screen" : "")

    signal clicked

    implicitHeight: 30
    height: 30

    Accessible.role: Accessible.ListItem
    Accessible.name: summary
    Accessible.onPressAction: {
        if (row.sharing)
            row.clicked()
    }

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 7
        color: row.watched ? Look.chosen : row.sharing && area.containsMouse ? Look.hovered_row
                                                                            : "transparent"
    }

    MouseArea {
        id: area

        anchors.fill: parent
        enabled: row.sharing
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }

    Rectangle {
        id: avatar

        objectName: "avatar"
        x: 26
        y: 3
        width: 24
        height: 24
        radius: 8
        border.width: 2
        border.color: row.talking ? Look.active : "transparent"
        color: Look.with_alpha(row.color, 0.22)

        Behavior on border.color {
            ColorAnimation {
                duration: Look.ring_ms
                easing.type: Easing.Linear
            }
        }

        Text {
            x: (24 - width) / 2
            y: (24 - height) / 2
            text: row.initials
            font.pixelSize: 12
            font.weight: 600
            color: row.color

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    TextMetrics {
        id: ellipsis

        font: label.font
        text: "\u2026"
    }

    Text {
        id: label

        objectName: "name"
        readonly property real room: row.width - x - 10 - (mute.active ? 22 : 0)
                                     - (live.active ? 42 : 0)
        x: 58
        width: Math.max(Math.min(implicitWidth, ellipsis.advanceWidth), room)
        height: 30
        text: row.name
        elide: Text.ElideRight
        font.pixelSize: 13
        color: row.talking ? Look.bright : Look.normal
        verticalAlignment: Text.AlignVCenter

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: mute

        objectName: "mute_icon"
        active: row.muted
        x: label.x + label.width + 8
        width: 14
        height: 30

        sourceComponent: Item {
            LineIcon {
                y: 8
                width: 14
                height: 14
                crossed: true
                icon: row.deafened
                      ? "M4 17 v-5 a8 8 0 0 1 16 0 v5 M4 14 h3 v6 h-1 a2 2 0 0 1 -2 -2 z M20 14 h-3 v6 h1 a2 2 0 0 0 2 -2 z"
                      : "M12 3 a3 3 0 0 1 3 3 v5 a3 3 0 0 1 -6 0 v-5 a3 3 0 0 1 3 -3 z M6 11 a6 6 0 0 0 12 0 M12 17 v4"
            }
        }
    }

    Loader {
        id: live

        objectName: "live_badge"
        active: row.sharing
        x: (mute.active ? mute.x + 14 : label.x + label.width) + 8
        width: 34
        height: 30

        sourceComponent: Item {
            LiveBadge {
                y: 7
            }
        }
    }
}
