pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The menu-bar popover: recent takes with search, and the ways into the app.
Rectangle {
    id: root
    objectName: "menuBarContent"
    required property var popover
    property bool dark: false

    readonly property color canvas: dark ? Qt.rgba(12 / 255, 14 / 255, 12 / 255, 1) : Qt.rgba(246 / 255, 243 / 255, 234 / 255, 1)
    readonly property color inkPrimary: dark ? Qt.rgba(233 / 255, 231 / 255, 221 / 255, 1) : Qt.rgba(32 / 255, 36 / 255, 31 / 255, 1)
    readonly property color inkTertiary: dark ? Qt.rgba(132 / 255, 136 / 255, 125 / 255, 1) : Qt.rgba(102 / 255, 109 / 255, 95 / 255, 1)
    readonly property color accent: dark ? Qt.rgba(144 / 255, 196 / 255, 106 / 255, 1) : Qt.rgba(23 / 255, 116 / 255, 35 / 255, 1)
    readonly property color stateError: dark ? Qt.rgba(240 / 255, 113 / 255, 111 / 255, 1) : Qt.rgba(120 / 255, 0, 0, 1)
    readonly property color hairline: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(32 / 255, 36 / 255, 31 / 255, 0.14)

    width: 320
    height: Math.min(column.implicitHeight + 24, 640)
    color: canvas
    radius: 12
    border.width: 1
    border.color: hairline
    focus: true
    Keys.onEscapePressed: root.popover.dismiss()
    Shortcut { sequence: "Ctrl+,"; onActivated: root.popover.openSettings() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: root.popover.quit() }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Text {
                text: "vesk"
                font.bold: true
                color: root.inkPrimary
                MouseArea { anchors.fill: parent; onClicked: root.popover.openMain() }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "openLink"
                text: "open vesk"
                color: root.accent
                Accessible.name: "open vesk"
                MouseArea { anchors.fill: parent; onClicked: root.popover.openMain() }
            }
        }

        Text {
            objectName: "hintCard"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: "hold " + root.popover.hotkeyLabel + " to talk"
            color: root.inkTertiary
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.hairline }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Text { text: "recent takes"; font.pixelSize: 11; color: root.inkTertiary }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "clipboardButton"
                    text: root.popover.clipboardOn ? "on" : "off"
                    color: root.popover.clipboardOn ? root.accent : root.inkTertiary
                    MouseArea { anchors.fill: parent; onClicked: root.popover.toggleClipboard() }
                }
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "search"
                maximumLength: 512
                text: root.popover.search
                onTextEdited: root.popover.search = text
            }
            Text {
                objectName: "signInPrompt"
                visible: root.popover.signedOut
                text: "sign in to see your takes \u2192"
                font.pixelSize: 11
                color: root.inkTertiary
                MouseArea { anchors.fill: parent; onClicked: root.popover.openMain() }
            }
            Repeater {
                objectName: "recentTakes"
                model: !root.popover.signedOut && root.popover.hasList ? root.popover.recentTakes : []
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    text: modelData
                    color: root.inkPrimary
                }
            }
            Text {
                objectName: "emptyMessage"
                visible: !root.popover.signedOut && !root.popover.hasList
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: root.popover.emptyMessage
                font.pixelSize: 12
                color: root.inkTertiary
            }
            Text {
                objectName: "historyChip"
                text: "all takes \u2192"
                color: root.inkPrimary
                MouseArea { anchors.fill: parent; onClicked: root.popover.openHistory() }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.hairline }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "settingsButton"
                text: "settings"
                color: root.inkPrimary
                MouseArea { anchors.fill: parent; onClicked: root.popover.openSettings() }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "quitButton"
                text: "quit vesk"
                color: root.stateError
                MouseArea { anchors.fill: parent; onClicked: root.popover.quit() }
            }
        }
    }
}
