import QtQuick

Item {
    required property QtObject model
    property bool presentedAsCompactSheet: false
}
