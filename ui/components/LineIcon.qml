import QtQuick
import QtQuick.Shapes

// One SVG path in a 24 x 24 view box, stroked with round ends and never filled. It draws only:
// hosts that make a button of it add their own touch area, focus scope and accessible node.
Item {
    id: root

    property string icon: ""
    // Appends a slash across the icon, the program's sign for "switched off".
    property bool crossed: false
    property color color: Look.normal

    readonly property string commands: icon + (crossed ? " M4 4 L20 20" : "")

    width: 18
    height: 18
    Accessible.ignored: true

    Shape {
        objectName: "path"
        width: root.width
        height: root.height
        antialiasing: true

        ShapePath {
            objectName: "stroke"
            fillColor: "transparent"
            strokeColor: root.color
            strokeWidth: root.width / 11
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 4
            scale: Qt.size(root.width / 24, root.height / 24)

            PathSvg {
                path: root.commands
            }
        }
    }
}
