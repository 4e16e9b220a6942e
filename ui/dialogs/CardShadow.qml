import QtQuick
import Tarvi

// A soft black shadow around a rounded card, without offset: layers that reach ever further
// out, each faint, so that together they fade from `strength` at the card's edge to nothing at
// `blur` / 2 beyond it. The toolkit here has no blur effect; the host puts it under the card
// with the card's geometry.
Item {
    id: root

    property real blur: 24
    property real strength: 0.45
    property real radius: 12

    Accessible.ignored: true

    Repeater {
        model: 8

        Rectangle {
            required property int index
            readonly property real spread: root.blur / 2 * (index + 1) / 8

            x: -spread
            y: -spread
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.radius + spread
            color: Look.with_alpha("#000000", root.strength / 8)
        }
    }
}
