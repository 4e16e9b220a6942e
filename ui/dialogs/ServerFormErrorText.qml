import QtQuick
import Tarvi

// The server form's red line: why the last attempt failed, wrapped at word boundaries.
Text {
    objectName: "error_line"
    font.pixelSize: 13
    color: Look.problem
    wrapMode: Text.WordWrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
