/*
 * Creates the list of met sub-folders and makes its keys case-sensitive.
 */
#include "UnitFiltersDir.h"

TDmDirFilter::TDmDirFilter(QObject* parent)
    : TPersistent(parent), FCreatePaths(std::make_unique<TStringList>(true))
{
    FCreatePaths->SetCaseSensitive(true);
}

TDmDirFilter::~TDmDirFilter() = default;
