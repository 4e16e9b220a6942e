import QtQuick

// The one-line text entry: a caption above a dark rounded box. A grey hint shows in the box
// while the text is empty, the border turns to the accent while the input has focus, and Return
// raises `accepted` once per press. The host binds `text` both ways (it sets it and follows
// `textEdited` or `textChanged`), places the field and reads `implicitHeight`.
Item {
    id: root

    property alias text: input.text
    property string label: ""
    property string placeholder: ""
    // Hides what is typed, on screen and to assistive technology.
    property bool password: false

    signal accepted
    signal textEdited

    // Gives the keyboard focus to the input.
    function take_focus() {
        input.forceActiveFocus()
    }

    implicitWidth: caption.implicitWidth
    implicitHeight: caption.implicitHeight + 48

    Text {
        id: caption

        objectName: "caption"
        width: root.width
        text: root.label
        font.pixelSize: 12
        font.weight: 600
        color: Look.normal

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: box

        objectName: "box"
        // The box stays 42 high and 6 below the caption however tall the field is made.
        y: caption.height + 6
        width: root.width
        height: 42
        color: Look.field
        radius: 9
        border.width: 1
        border.color: input.activeFocus ? Look.accent : Look.line

        // Before the input, so that the input and its cursor draw over the hint.
        Loader {
            objectName: "placeholder"
            active: input.text === ""
            x: 13
            y: (42 - height) / 2

            sourceComponent: Text {
                text: root.placeholder
                font.pixelSize: 15
                color: Look.secondary

                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        TextInput {
            id: input

            objectName: "input"
            x: 13
            width: Math.max(0, root.width - 26)
            height: 42
            clip: true
            enabled: root.enabled
            font.pixelSize: 15
            color: root.enabled ? Look.bright : Look.secondary
            selectionColor: Look.with_alpha(Look.accent, 0.45)
            selectedTextColor: Look.bright
            verticalAlignment: TextInput.AlignVCenter
            echoMode: root.password ? TextInput.Password : TextInput.Normal
            activeFocusOnTab: true
            selectByMouse: true
            onAccepted: root.accepted()
            onTextEdited: root.textEdited()

            // The toolkit would hand a password's clear text to assistive technology as the
            // input's value (and marking it a password edit blanks its name instead), so in
            // password mode the input leaves the tree to the stand-in below.
            Accessible.ignored: root.password
            Accessible.role: Accessible.EditableText
            Accessible.name: root.label
            Accessible.readOnly: false
        }

        Item {
            objectName: "password_input"
            // The value a screen reader reads: none. A value that assistive technology sets
            // goes into the input and the stand-in forgets it at once.
            property string text: ""

            onTextChanged: {
                if (text === "")
                    return
                input.text = text
                text = ""
            }

            x: input.x
            width: input.width
            height: input.height

            Accessible.ignored: !root.password
            Accessible.role: Accessible.EditableText
            Accessible.name: root.label
            Accessible.focusable: true
            Accessible.focused: input.activeFocus
            Accessible.readOnly: false
        }
    }
}
