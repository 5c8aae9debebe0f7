// The files counters written during the run: at most once a minute, only
// those that changed, only of rules still stored, in one small transaction
// of the run-time table.

#include "HostStop.h"
#include "MainUnitSrv.h"

bool TDmMainUnitSrv::SaveRunTimeValues(QString& error)
{
    return FMinuteWriter->SaveRunTimeValues(error);
}
