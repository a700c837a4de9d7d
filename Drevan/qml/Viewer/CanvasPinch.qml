// Pinch zoom for a PhotoCanvas about the fingers' centre. Each update of the
// pinch magnifies the canvas by how much the pinch's scale changed since the
// last one, so the canvas keeps its own zoom limits and the wheel, keys and
// pinch share one zoom. (This Qt's scale-change handler is given no step.)
import QtQuick
import Paxellon.Viewer

PinchHandler {
    id: pinch
    required property PhotoCanvas canvas
    // The pinch's scale at its last update; each pinch starts at 1.
    property real lastScale: 1
    target: null
    onActiveChanged: pinch.lastScale = 1
    onActiveScaleChanged: {
        if (!pinch.active) return
        const step = pinch.activeScale / pinch.lastScale
        pinch.lastScale = pinch.activeScale
        if (isFinite(step) && step > 0 && step !== 1)
            pinch.canvas.magnify(step - 1, pinch.centroid.position)
    }
}
