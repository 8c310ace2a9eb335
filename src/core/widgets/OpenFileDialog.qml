import QtQuick
import QtQuick.Dialogs
import QtCore

// A dialog that picks files to open. It starts in the user's home folder (not
// in whatever folder the program was started from) and then stays where the
// user last went.
FileDialog {
    fileMode: FileDialog.OpenFile
    currentFolder: StandardPaths.writableLocation(StandardPaths.HomeLocation)
}
