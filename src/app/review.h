#pragma once

#include <QString>

namespace tq {

class MainWindow;

// Renders the main window (status view, options panel) and the block notice window to
// PNG files in the folder, for a reviewer's eyes. Returns false when a file could not be written.
bool renderScreenshots(MainWindow& window, const QString& folder);

// Writes the counters and the status text to a file (used by the end-to-end test).
bool writeStateFile(MainWindow& window, const QString& file);

} // namespace tq
