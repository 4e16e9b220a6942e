import QtQuick
import Tarvi

// The voice bar's red line that spells out the current sound device problem.
Text {
    objectName: "sound_problem"
    width: 220
    height: implicitHeight
    color: Look.problem
    font.pixelSize: 12
    wrapMode: Text.WordWrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
