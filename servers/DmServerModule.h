#pragma once

#include "platform/rtl/Persistent.h"

// What the server holder asks of each built-in server module. Its settings are
// published properties, read from and written to the store by the walker;
// InitServer closes the server, then takes a snapshot of those settings, so a
// later change takes effect only at the next InitServer. Each call reports
// whether the state it asks for was reached; the reason of a failure goes to
// the module's own trace.
class TDmServerModule : public TPersistent {
public:
    using TPersistent::TPersistent;
    virtual bool InitServer() = 0;
    virtual bool OpenServer() = 0;
    virtual bool CloseServer() = 0;
};
