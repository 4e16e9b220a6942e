pragma Singleton
import QtQuick

// The fixed colours and timings of the program's own components. They do not follow the
// system's light or dark scheme; only the toolkit's stock controls do, and those always get
// the dark palette below.
QtObject {
    readonly property color bright: "#e7e9f0"
    readonly property color normal: "#a2a8ba"
    readonly property color secondary: "#7b8196"
    readonly property color chosen: "#282b37"
    readonly property color line: "#2a2d39"
    readonly property color field: "#15161c"
    readonly property color accent: "#7c8cff"
    readonly property color problem: "#ff7b7b"
    readonly property color active: "#4fd18b"
    readonly property color hovered_row: with_alpha(chosen, 0.5)

    readonly property int font_size: 14
    readonly property int hover_ms: 90
    readonly property int ring_ms: 80

    // The alpha byte of a factor: a x 255 to the nearest integer, where a fraction of exactly
    // one half rounds down (0.5 gives 127), clamped to 0..255.
    function alpha_byte(factor) {
        return Math.min(255, Math.max(0, Math.ceil(factor * 255 - 0.5)))
    }

    // The colour c (a colour or its name) with its red, green and blue kept and the alpha of the factor.
    function with_alpha(c, factor) {
        const k = typeof c === "string" ? Qt.color(c) : c
        return Qt.rgba(Math.round(k.r * 255) / 255, Math.round(k.g * 255) / 255,
                       Math.round(k.b * 255) / 255, alpha_byte(factor) / 255)
    }

    // A colour written "#rrggbbaa" (alpha last), which QML itself would read as "#aarrggbb".
    function rgba(text) {
        if (text.length !== 9 || text[0] !== "#")
            return Qt.color(text)
        return Qt.color("#" + text.substring(7, 9) + text.substring(1, 7))
    }

    // Whether a key press activates a focused control: Return (either key) or Space, without
    // Control or Alt; every other key is left to other handlers.
    function activates(event) {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        return event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                || event.key === Qt.Key_Space
    }

    // The dark scheme of the stock controls (check box, combo box, slider, scroll bars).
    function apply_dark(p) {
        p.window = "#15161c"
        p.windowText = bright
        p.base = "#1b1d25"
        p.alternateBase = chosen
        p.text = bright
        p.button = chosen
        p.buttonText = bright
        p.brightText = "#ffffff"
        p.highlight = accent
        p.highlightedText = "#ffffff"
        p.placeholderText = secondary
        p.mid = line
        p.dark = "#101116"
        p.light = "#3a3e4d"
        p.midlight = "#32354a"
        p.shadow = "#000000"
        p.link = accent
        p.toolTipBase = chosen
        p.toolTipText = bright
    }
}
