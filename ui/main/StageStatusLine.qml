import QtQuick
import Tarvi

// The statistics of the watched stream in the stage's bar, red while they report a problem.
Text {
    id: root

    property bool alert: false

    objectName: "stage_status_line"
    height: 56
    font.pixelSize: 12
    color: alert ? Look.problem : Look.secondary
    verticalAlignment: Text.AlignVCenter

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
