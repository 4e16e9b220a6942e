import QtQuick

// The red "LIVE" tag of a running screen share. It takes no input: clicks reach what lies
// beneath it.
Rectangle {
    width: 34
    height: 16
    radius: 4
    color: Look.problem

    Text {
        // Centred for any font; a wider caption overhangs the body evenly.
        x: (34 - width) / 2
        y: (16 - height) / 2
        text: "LIVE"
        font.pixelSize: 10
        font.weight: 700
        color: "#1a1013"

        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
