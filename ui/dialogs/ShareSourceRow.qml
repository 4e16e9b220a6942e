import QtQuick
import Tarvi

// One tile of the share dialog's grid: a screen or a window with its small picture, its name
// and its size. A click selects it, a double click selects it and starts the share. Tab
// reaches it too: Space selects it, Return selects it and leaves the key to the dialog, which
// then starts the share.
Rectangle {
    id: tile

    required property int index
    required property string name
    required property string detail
    required property var picture
    property Item dialog: null

    readonly property bool selected: index === dialog.selected_source
    readonly property string label: name + ", " + detail
    // The core puts a picture into the row once it has one; until then the tile shows the
    // monitor icon. Each picture the row gets is a new address of the program's picture
    // provider, which hands the image element the row's picture itself.
    readonly property bool has_picture: picture !== undefined && picture !== null
    property int picture_serial: 0

    onPictureChanged: picture_serial += 1

    objectName: "source_tile_" + index
    x: (index % dialog.columns) * (dialog.tile_width + 12)
    y: Math.floor(index / dialog.columns) * (dialog.tile_height + 12)
    width: dialog.tile_width
    height: dialog.tile_height
    radius: 10
    color: selected ? Look.chosen : Look.field
    border.width: selected ? 2 : 1
    border.color: selected ? Look.accent : area.containsMouse ? Look.secondary : Look.line

    activeFocusOnTab: true

    onActiveFocusChanged: {
        if (activeFocus)
            dialog.reveal(tile)
    }

    Keys.onPressed: event => {
        if (!Look.activates(event))
            return
        tile.dialog.select(tile.index)
        event.accepted = event.key === Qt.Key_Space
    }

    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.focusable: true
    Accessible.onPressAction: tile.dialog.select(tile.index)

    MouseArea {
        id: area

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: tile.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: tile.dialog.select(tile.index)
        onDoubleClicked: {
            tile.dialog.select(tile.index)
            tile.dialog.start_share()
        }
    }

    Rectangle {
        id: frame

        objectName: "picture_frame"
        x: 8
        y: 8
        width: tile.width - 16
        height: Math.max(0, tile.height - 8 - 8 - 6 - texts.height)
        radius: 5
        color: "#0c0d11"
        clip: true

        Image {
            objectName: "picture"
            anchors.fill: parent
            visible: tile.has_picture
            source: tile.has_picture ? "image://share_source/" + tile.index + "/" + tile.picture_serial
                                     : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            // Loaded at once on the UI thread, where the rows live; the next picture is a new
            // address, so nothing is kept.
            asynchronous: false
            cache: false

            Accessible.role: Accessible.Graphic
        }

        Loader {
            active: !tile.has_picture
            x: (frame.width - 26) / 2
            y: (frame.height - 26) / 2
            sourceComponent: ShareSourceIcon {}
        }

        // Rounds the picture's corners off with the frame's radius: a ring in the tile's
        // colour whose inner edge is the frame's rounded outline covers what the frame's
        // rectangular clip leaves in its corners.
        Rectangle {
            objectName: "picture_corners"
            readonly property real reach: 3
            x: -reach
            y: -reach
            width: frame.width + 2 * reach
            height: frame.height + 2 * reach
            radius: frame.radius + reach
            color: "transparent"
            border.width: reach
            border.color: tile.color
            visible: tile.has_picture
        }
    }

    Column {
        id: texts

        x: 8
        y: frame.y + frame.height + 6
        width: tile.width - 16

        Text {
            objectName: "source_name"
            width: parent.width
            text: tile.name
            font.pixelSize: 13
            color: Look.bright
            elide: Text.ElideRight

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "source_size"
            width: parent.width
            text: tile.detail
            font.pixelSize: 11
            color: Look.secondary
            elide: Text.ElideRight

            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "focus_ring"
        active: tile.activeFocus
        anchors.fill: parent
        sourceComponent: FocusRing {
            radius: tile.radius
        }
    }
}
