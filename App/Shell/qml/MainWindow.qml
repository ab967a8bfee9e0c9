import QtQuick

// The main window's content behind the sign-in gate. The pages themselves
// come with their own areas; until then each gate state names itself.
Rectangle {
    id: root
    objectName: "mainWindow"
    required property var host

    color: host.dark ? Qt.rgba(12 / 255, 14 / 255, 12 / 255, 1) : Qt.rgba(246 / 255, 243 / 255, 234 / 255, 1)
    Shortcut { sequence: "Ctrl+Q"; onActivated: root.host.requestQuit() }

    Behavior on color { ColorAnimation { duration: 240 } }

    Text {
        objectName: "gateState"
        anchors.centerIn: parent
        textFormat: Text.PlainText
        color: root.host.dark ? Qt.rgba(233 / 255, 231 / 255, 221 / 255, 1) : Qt.rgba(32 / 255, 36 / 255, 31 / 255, 1)
        text: root.host.gate === "signIn" ? "sign in to vesk"
            : root.host.gate === "splash" ? "vesk"
            : root.host.gate === "onboarding" ? "welcome to vesk"
            : "vesk"
    }
}
