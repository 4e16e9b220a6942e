import QtQuick
import Tarvi

// The stage's message, centred over the picture area (waiting for a picture, or a failure).
Text {
    objectName: "stage_text"
    color: Look.normal
    font.pixelSize: 15
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.WordWrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
