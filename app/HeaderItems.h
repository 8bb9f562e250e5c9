// The texts of the RINEX header dialogs: printable ASCII, as the headers hold them. The
// views refuse any other character as it is typed or pasted (the controls' AsciiOnly); a
// text that comes from the settings or is set without a view is cleaned the way the headers
// would write it.
#pragma once

#include "app/Controls.h"

namespace melvane {

// The hint beside the items of both dialogs.
inline constexpr const char *HeaderItemsHint = "Header items take ASCII letters, digits and punctuation only.";

// An edit's text as a header writes it (HeaderText of rinex/RinexHeader).
void CleanHeaderItem(TEdit &edit);
// A memo's text the same way line by line, its line breaks kept.
void CleanHeaderItem(TMemo &memo);

}  // namespace melvane
