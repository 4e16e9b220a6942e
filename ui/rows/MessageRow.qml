import QtQuick
import Tarvi

// One chat message. A header row opens a group with the author's avatar, name and time; a
// continuation row shows only its text and reveals its time while the pointer is over it. A day
// divider stands above a message that falls on another day than the one before. The text is
// rich text (HTML) that wraps, can be selected and copied, and reports clicked links through
// `link_clicked`. Its data are the roles of a `messages` row.
Item {
    id: row

    required property string author
    required property string day
    required property string initial
    required property string text
    required property string time
    required property color author_color
    required property bool header
    required property int index

    readonly property bool hovered: hover.hovered

    signal link_clicked(string link)

    implicitHeight: body.y + body.height
    height: implicitHeight

    Loader {
        id: divider

        objectName: "day_divider"
        active: row.day !== ""
        width: row.width

        sourceComponent: Item {
            id: day_line

            height: caption.implicitHeight + 26

            Rectangle {
                x: 20
                y: 20 + Math.max(0, day_line.height - 27) / 2
                width: Math.max(0, caption.x - 12 - 20)
                height: 1
                color: Look.line
            }

            Text {
                id: caption

                // Between the two lines, 12 from each, the lines filling the 20 px margins' rest.
                x: 32 + Math.max(0, (row.width - 64 - implicitWidth) / 2)
                y: 20
                text: row.day
                font.pixelSize: 12
                font.weight: 600
                color: Look.secondary

                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                x: caption.x + caption.width + 12
                y: 20 + Math.max(0, day_line.height - 27) / 2
                width: Math.max(0, row.width - 20 - x)
                height: 1
                color: Look.line
            }
        }
    }

    Rectangle {
        id: body

        objectName: "body"
        // Top padding: 10 above a header row, 2 above a continuation row.
        readonly property real padding: row.header ? 10 : 2

        y: divider.item ? divider.item.height : 0
        width: row.width
        height: padding + 2 + Math.max(avatar_column.height, text_column.height)
        color: hover.hovered ? Look.with_alpha("#1b1d25", 0.6) : "transparent"

        HoverHandler {
            id: hover
        }

        Item {
            id: avatar_column

            x: 20
            y: body.padding
            width: 38
            height: row.header ? 38 : 22

            Loader {
                objectName: "avatar"
                active: row.header

                sourceComponent: Rectangle {
                    width: 38
                    height: 38
                    radius: 12
                    color: Look.with_alpha(row.author_color, 0.22)

                    Text {
                        x: (38 - width) / 2
                        y: (38 - height) / 2
                        text: row.initial
                        font.pixelSize: 17
                        font.weight: 600
                        color: row.author_color

                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Loader {
                objectName: "hover_time"
                active: !row.header

                sourceComponent: Text {
                    width: 38
                    height: 22
                    text: hover.hovered ? row.time : ""
                    font.pixelSize: 11
                    color: Look.secondary
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter

                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            id: text_column

            x: 72
            y: body.padding
            width: Math.max(0, row.width - 100)
            height: message.y + message.height

            Loader {
                id: header_line

                objectName: "header_line"
                active: row.header
                width: text_column.width

                sourceComponent: Item {
                    height: Math.max(name.implicitHeight, time.implicitHeight)

                    Text {
                        id: name

                        height: parent.height
                        text: row.author
                        font.pixelSize: 15
                        font.weight: 600
                        color: row.author_color

                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        id: time

                        x: name.width + 8
                        height: parent.height
                        text: row.time
                        font.pixelSize: 11
                        color: Look.secondary
                        verticalAlignment: Text.AlignVCenter

                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            TextEdit {
                id: message

                objectName: "message"
                y: header_line.item ? header_line.item.height + 2 : 0
                width: text_column.width
                // Links take the accent; the document's own default would be the system's blue.
                text: "<style>a { color: " + Look.accent + "; }</style>" + row.text
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                activeFocusOnTab: false
                persistentSelection: false
                color: Look.bright
                font.pixelSize: 15
                selectionColor: palette.highlight
                selectedTextColor: palette.highlightedText
                onLinkActivated: link => row.link_clicked(link)

                // The texts around it name the message; the message itself is not read out.
                Accessible.ignored: true
            }
        }
    }
}
