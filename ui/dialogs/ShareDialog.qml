import QtQuick
import Tarvi

// The modal dialog in which the user picks a screen or a window and how to share it. It dims
// the whole window and shows one card; every choice goes to the core, which shows it by setting
// the window object's properties again. The dialog itself is the key scope: it takes the focus
// when made, and keys that a control inside does not use reach it, so Escape works anywhere.
// While it is open the window holds everything behind it disabled, so Tab goes round the
// dialog's own controls only (the close button, the tiles, the options, the Share button).
FocusScope {
    id: share_dialog

    property QtObject core: null

    // A share runs whatever its title says; a title may even be empty.
    readonly property bool sharing: core.sharing
    readonly property var sources: core.share_sources
    readonly property int source_count: source_rows.count
    readonly property bool has_sources: source_count > 0
    readonly property int selected_source: core.chosen_source
    // Return shares only a tile the user picked in this dialog: the core seeds the selection
    // with a guess (the first row, or what is shared now), which a stray Return must not start.
    property bool picked: false

    readonly property real card_width: Math.min(width - 48, 780)
    readonly property real card_height: Math.min(height - 48, 620)
    readonly property real content_width: card_width - 40
    readonly property int columns: Math.max(1, Math.floor(content_width / 210))
    readonly property real tile_width: (content_width - (columns - 1) * 12) / columns
    readonly property real tile_height: tile_width * 9 / 16 + 48
    readonly property int grid_rows: Math.ceil(source_count / columns)
    readonly property real grid_height: grid_rows * (tile_height + 12) - 12

    // Scrolls the list so that a tile the keyboard reached is in sight.
    function reveal(tile) {
        if (tile.y < list.contentY)
            list.contentY = tile.y
        else if (tile.y + tile.height > list.contentY + list.height)
            list.contentY = tile.y + tile.height - list.height
    }
    function select(index) {
        picked = true
        core.chosen_source = index
    }
    function start_share() {
        core.start_share()
    }
    // The Share button: it can only be reached while there is a row.
    function share() {
        core.start_share()
    }

    objectName: "share_dialog"
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    focus: true
    activeFocusOnTab: true

    Component.onCompleted: forceActiveFocus()
    // Tab goes round: from the last control to the close button, and Backtab the other way.
    KeyNavigation.backtab: last_control
    readonly property Item last_control: has_sources ? share_button : sound

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            share_dialog.core.close_share_dialog()
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                   && share_dialog.has_sources && share_dialog.picked) {
            event.accepted = true
            share_dialog.start_share()
        }
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Look.with_alpha("#000000", 0.55)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: share_dialog.core.close_share_dialog()
        }
    }

    CardShadow {
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        blur: 32
        strength: 0.5
        radius: 14
    }

    Rectangle {
        id: card

        objectName: "share_card"
        width: share_dialog.card_width
        height: share_dialog.card_height
        x: (share_dialog.width - width) / 2
        y: (share_dialog.height - height) / 2
        color: "#1b1d25"
        border.width: 1
        border.color: Look.line
        radius: 14

        // Takes every press on the card, so that none reaches the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Item {
            id: header

            x: 20
            y: 20
            width: share_dialog.content_width
            height: Math.max(title.implicitHeight, 24)

            Text {
                id: title

                objectName: "share_title"
                width: parent.width - 24
                height: parent.height
                text: share_dialog.sharing ? "Share something else" : "Share your screen"
                font.pixelSize: 18
                font.weight: 600
                color: Look.bright
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight

                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Button {
                id: close_button

                objectName: "share_close"
                x: parent.width - 24
                KeyNavigation.backtab: share_dialog.last_control
                text: "\u00d7"
                label: "Close"
                focusable: true
                onClicked: share_dialog.core.close_share_dialog()
            }
        }

        Flickable {
            id: list

            objectName: "source_list"
            x: 20
            y: header.y + header.height + 14
            width: share_dialog.content_width
            height: Math.max(0, options.y - 14 - y)
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, share_dialog.grid_height)
            boundsBehavior: Flickable.StopAtBounds

            Repeater {
                id: source_rows

                model: share_dialog.sources

                delegate: ShareSourceRow {
                    dialog: share_dialog
                }
            }

            Loader {
                active: !share_dialog.has_sources
                x: (list.width - width) / 2
                y: (list.height - height) / 2
                sourceComponent: ShareSourceStatus {
                    looking: share_dialog.core.looking_for_sources
                }
            }
        }

        Row {
            id: options

            objectName: "share_options"
            x: 20
            y: share_dialog.card_height - 20 - height
            width: share_dialog.content_width
            height: Math.max(fps_group.implicitHeight, mbps_group.implicitHeight,
                             sound.implicitHeight, 38)
            spacing: 18

            Column {
                id: fps_group

                spacing: 5

                Text {
                    text: "Pictures per second"
                    font.pixelSize: 12
                    font.weight: 600
                    color: Look.normal

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                ChoiceRow {
                    objectName: "fps_choice"
                    width: Math.max(parent.width, minimum_width)
                    height: 30
                    choices: ["30", "60", "120"]
                    selected: share_dialog.core.share_fps_choice
                    label: "Pictures per second"
                    focusable: true
                    onChosen: index => share_dialog.core.set_share_fps(index)
                }
            }

            Column {
                id: mbps_group

                spacing: 5

                Text {
                    text: "Mbps at most"
                    font.pixelSize: 12
                    font.weight: 600
                    color: Look.normal

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                ChoiceRow {
                    objectName: "mbps_choice"
                    width: Math.max(parent.width, minimum_width)
                    height: 30
                    choices: ["5", "10", "20", "40"]
                    selected: share_dialog.core.share_mbps_choice
                    label: "Mbps at most"
                    focusable: true
                    onChosen: index => share_dialog.core.set_share_mbps(index)
                }
            }

            Item {
                width: Math.max(0, options.width - fps_group.width - mbps_group.width - 120
                                - 3 * options.spacing)
                height: options.height

                CheckBox {
                    id: sound

                    objectName: "sound_box"
                    width: parent.width
                    y: Math.max(parent.height - height, 0)
                    text: "With its sound"
                    KeyNavigation.tab: share_dialog.has_sources ? null : close_button
                    checked: share_dialog.core.share_sound
                    onToggled: value => share_dialog.core.set_share_sound(value)
                }
            }

            Item {
                width: 120
                height: options.height

                PrimaryButton {
                    id: share_button

                    objectName: "share_button"
                    KeyNavigation.tab: close_button
                    y: Math.max(parent.height - 38, 0)
                    width: 120
                    height: 38
                    text: "Share"
                    ready: share_dialog.has_sources
                    onActivated: share_dialog.share()
                }
            }
        }
    }
}
