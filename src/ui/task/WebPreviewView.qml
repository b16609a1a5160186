import QtQuick
import QtWebEngine
import Corvel.Ui
import Corvel.Web

// The staged copy's pages. The view's profile is off the record and serves
// only the copy (StaticPreviewSite, of the Corvel.Web plugin, which brings
// Qt WebEngine in with the first preview); pages get no file access, open no
// windows, and never navigate away from the copy. A web link the user opens
// in a new window (target="_blank", a middle click) goes to the desktop's
// browser through the window's link policy.
Item {
    id: root

    property string folder: ""

    objectName: "WebPreviewView"

    StaticPreviewSite {
        id: site

        folder: root.folder
    }

    WebEngineView {
        id: web

        objectName: "sitePreviewWebView"
        anchors.fill: parent
        profile: site.profile
        url: root.folder !== "" ? site.pageUrl : ""
        Accessible.name: "Static preview page"

        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false
        settings.javascriptCanOpenWindows: false
        settings.javascriptCanAccessClipboard: false
        settings.javascriptCanPaste: false
        settings.allowWindowActivationFromJavaScript: false
        settings.allowRunningInsecureContent: false
        settings.pluginsEnabled: false
        settings.screenCaptureEnabled: false

        // The engine cannot tell a click from a script's navigation here, so
        // nothing that leaves the copy is followed or handed on.
        onNavigationRequested: (request) => {
            if (!StaticPreviewPolicy.allowsNavigation(request.url))
                request.reject()
        }
        // A new window only ever comes from a real click (scripts may not
        // open windows); a web link so opened goes to the desktop's browser.
        onNewWindowRequested: (request) => {
            if (StaticPreviewPolicy.offersExternally(request.requestedUrl, request.userInitiated))
                LinkPolicy.openInSheet(request.requestedUrl)
        }
    }
}
