import QtQuick
import Tarvi

// The strip under the stage's bar with the two quality choices of the watched stream. It
// shows the core's choices and reports picks; it keeps no selection of its own.
Item {
    id: root

    property int size_choice: 0
    property int fps_choice: 0

    signal size_chosen(int index)
    signal fps_chosen(int index)

    height: 44

    ChoiceRow {
        id: size_row

        objectName: "watch_size_choices"
        x: 20
        height: 30
        width: implicitWidth
        label: "Size at most"
        choices: ["Original", "1080p", "720p", "480p"]
        selected: root.size_choice
        onChosen: index => root.size_chosen(index)
    }

    ChoiceRow {
        id: fps

        objectName: "watch_fps_choices"
        x: 20 + size_row.width + 12
        height: 30
        width: implicitWidth
        label: "Pictures per second"
        choices: ["All fps", "30 fps", "15 fps"]
        selected: root.fps_choice
        onChosen: index => root.fps_chosen(index)
    }
}
