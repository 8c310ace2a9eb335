#pragma once

#include <QLoggingCategory>

// One category for the whole Socket.IO client. Lines carry event names, sizes
// and reasons, never payloads or the auth token.
Q_DECLARE_LOGGING_CATEGORY(lcSocketIo)
