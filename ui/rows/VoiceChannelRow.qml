import QtQuick
import Tarvi

// One voice channel: a 34 px header with a speaker and the channel's name, and a member row
// for each member in it. Its data are the roles of a `voice_channels` row. A click on the
// header raises `clicked` (the host joins the channel with the row's index), a click on a
// sharing member raises `member_clicked` with that member's peer id (the host watches it).
Item {
    id: row

    required property string name
    required property var members
    required property bool joined
    required property int index

    signal clicked
    signal member_clicked(int peer)

    implicitHeight: 34 + 30 * member_rows.count
    height: implicitHeight

    Rectangle {
        id: header

        objectName: "header"
        width: row.width
        height: 34
        radius: 7
        // While joined the header no longer reacts to the pointer.
        color: !row.joined && area.containsMouse ? Look.hovered_row : "transparent"

        Behavior on color {
            ColorAnimation {
                duration: Look.hover_ms
                easing.type: Easing.Linear
            }
        }

        Accessible.role: Accessible.Button
        Accessible.name: (row.joined ? "In voice channel " : "Join voice channel ") + row.name
        Accessible.onPressAction: row.clicked()

        MouseArea {
            id: area

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: row.joined ? Qt.ArrowCursor : Qt.PointingHandCursor
            onClicked: row.clicked()
        }

        LineIcon {
            objectName: "speaker"
            x: 8
            y: 9
            width: 16
            height: 16
            icon: "M4 9 v6 h4 l5 4 v-14 l-5 4 z M16.5 9 a4.5 4.5 0 0 1 0 6"
            color: row.joined ? Look.active : Look.secondary
        }

        TextMetrics {
            id: ellipsis

            font: label.font
            text: "\u2026"
        }

        Text {
            id: label

            objectName: "name"
            x: 30
            width: Math.max(Math.min(implicitWidth, ellipsis.advanceWidth), row.width - 40)
            height: 34
            text: row.name
            elide: Text.ElideRight
            font.pixelSize: Look.font_size
            color: row.joined ? Look.bright : Look.normal
            verticalAlignment: Text.AlignVCenter

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Repeater {
        id: member_rows

        model: row.members

        delegate: VoiceMemberRow {
            y: 34 + 30 * index
            width: row.width
            onClicked: row.member_clicked(peer)
        }
    }
}
