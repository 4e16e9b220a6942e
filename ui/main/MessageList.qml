import QtQuick
import QtQuick.Controls
import Tarvi

// The open channel's messages, oldest at the top. It follows new messages while the user is
// at its bottom (the core's `stick_to_bottom`), stays put once the user has scrolled up, keeps
// the rows in view in place when older ones are put in front, reveals a row on the core's
// request and asks for older history whenever less than one view of content lies above.
ListView {
    id: root

    required property QtObject core

    // The content's offset as the core reads it: 0 at the top, negative when scrolled down.
    readonly property real offset: originY - contentY
    // Set while the list moves itself, so that only the user's scrolling decides stickiness.
    property bool positioning: false

    function scroll_to_bottom() {
        core.stick_to_bottom = true
        scroll_row_into_view(count - 1)
    }

    function scroll_row_into_view(row) {
        if (row < 0 || row >= count)
            return
        reveal(row)
        // Rows that came into view have been measured only now: align the row once more.
        Qt.callLater(reveal_again, row)
    }

    function reveal(row) {
        positioning = true
        // Contain leaves a fully visible row alone, aligns a row below the view by its bottom
        // and one above the view, or taller than it, by its top.
        positionViewAtIndex(row, ListView.Contain)
        positioning = false
    }

    function reveal_again(row) {
        if (row >= 0 && row < count)
            reveal(row)
    }

    function report_offset() {
        core.message_list_offset = originY - contentY
    }

    function follow_list_growth() {
        if (core.stick_to_bottom)
            scroll_to_bottom()
        // Read afresh: a handler of contentY may run before the binding of `offset`.
        if (core.has_older_messages && height > contentY - originY)
            core.fetch_older_messages()
    }

    function user_scrolled() {
        // At the bottom while the content's end lies at most 2 px below the view's bottom.
        core.stick_to_bottom = height + 2 >= contentHeight + originY - contentY
        follow_list_growth()
    }

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    highlightFollowsCurrentItem: false
    currentIndex: -1
    model: core.messages

    Accessible.role: Accessible.List

    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }
    ScrollBar.horizontal: ScrollBar {
        policy: ScrollBar.AsNeeded
    }

    delegate: MessageRow {
        width: ListView.view.width
        onLink_clicked: link => {
            // Only what the core calls a web link goes to the browser; a failure is ignored.
            if (root.core.is_link(link))
                Qt.openUrlExternally(link)
        }
    }

    onContentYChanged: {
        if (!positioning)
            user_scrolled()
    }
    onOffsetChanged: report_offset()
    // Rows measured while the user scrolls change the content height before the list reports
    // the new offset; following after the current event lets the user's scroll count first.
    onContentHeightChanged: {
        core.message_list_height = contentHeight
        Qt.callLater(follow_list_growth)
    }
    onHeightChanged: Qt.callLater(follow_list_growth)

    Connections {
        target: root.core

        // The list keeps its rows in place by itself when older ones come in front; a value
        // written from outside is answered with where the list really is.
        function onMessage_list_offset_changed() {
            Qt.callLater(root.report_offset)
        }
        function onScroll_to_bottom_requested() {
            root.scroll_to_bottom()
        }
        function onScroll_row_into_view_requested(row) {
            root.scroll_row_into_view(row)
        }
    }
}
