import QtQuick
import Tarvi

// The rounded box in which the user writes. It grows with its text from one line (46 px) to
// 190 px and then scrolls; Return sends, Shift+Return breaks the line. The text is the core's
// `composer_text`, so the core can clear it or put a refused message back.
Rectangle {
    id: root

    required property QtObject core
    property string placeholder_text: ""
    readonly property alias input: input

    // Asks the host to send the text; true when it was taken, and the box then empties.
    property var send: text => false

    implicitHeight: Math.min(190, Math.max(46, input.implicitHeight + 24))
    height: implicitHeight
    color: "#1b1d25"
    radius: 12
    border.width: 1
    border.color: input.activeFocus ? Look.with_alpha(Look.accent, 0.6) : Look.line

    Item {
        anchors.fill: parent
        clip: true

        Flickable {
            id: view

            x: 16
            y: 12
            width: Math.max(0, root.width - 32)
            height: root.height - 24
            contentWidth: width
            contentHeight: input.height
            boundsBehavior: Flickable.StopAtBounds
            interactive: true
            // Scrolled text stays inside the padding, off the rounded border.
            clip: true

            // Keeps the cursor in view once the text is taller than the box.
            function follow_cursor(r) {
                if (r.y < contentY)
                    contentY = r.y
                else if (r.y + r.height > contentY + height)
                    contentY = r.y + r.height - height
            }

            TextEdit {
                id: input

                objectName: "message_input"
                width: view.width
                height: Math.max(implicitHeight, view.height)
                text: root.core.composer_text
                wrapMode: TextEdit.Wrap
                font.pixelSize: 15
                color: Look.bright
                selectByMouse: true
                selectionColor: Look.with_alpha(Look.accent, 0.45)
                selectedTextColor: "#000000"

                Accessible.role: Accessible.EditableText
                Accessible.name: root.placeholder_text
                Accessible.description: text

                onTextChanged: {
                    if (root.core.composer_text !== text)
                        root.core.composer_text = text
                }
                onCursorRectangleChanged: view.follow_cursor(cursorRectangle)

                Keys.onPressed: event => {
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    if (event.modifiers & Qt.ShiftModifier)
                        return
                    event.accepted = true
                    if (root.send(text))
                        root.core.composer_text = ""
                }
            }
        }

        Loader {
            active: input.text === ""
            sourceComponent: MainWindowHintText {
                text: root.placeholder_text
            }
        }
    }
}
