#include "app/desktop_notes.h"

namespace tq {

// No notification service to speak to here: the tray icon's balloon shows the notes.
std::unique_ptr<NoteChannel> makeDesktopNoteChannel() { return nullptr; }

} // namespace tq
