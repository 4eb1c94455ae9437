#pragma once
// The document's long work (a load, a save, a resize) run off the window's thread.
//
// The work runs on a thread of its own while this thread waits for it: a short while
// without looking at anything else, so that short work shows nothing and lets no other
// event in; then in an event loop that keeps the windows painted while the user's input
// is held back (dropped), except in the message boxes the work itself asks for. Work that
// lasts longer than kProgressDelayMs shows the busy cursor and a progress dialog whose bar
// follows the rows the work reports. What the work asks to run on this thread (the TIFF
// reader's messages) runs here, in order, while the work waits for it.
#include <QString>

#include "document/Work.h"

class QWidget;

namespace vornelle::ui {

// How long work may last before the busy cursor and the progress dialog show.
inline constexpr int kProgressDelayMs = 500;

// Runs `work` and returns when it is over; an exception of the work is thrown again here.
// `label` is the dialog's text ("Ouverture…"). Work started while other work runs (from
// an event that slipped in) runs right here instead.
void runInBackground(QWidget* parent, const QString& label, const Work& work);

// True while work started by runInBackground runs.
bool backgroundWorkRunning();

}  // namespace vornelle::ui
