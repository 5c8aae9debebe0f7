/*
 * Constructs three option objects; the last also creates a TDmPSCVar with itself as parent.
 */
#include "EventOptions.h"

TDmEventOptions::TDmEventOptions(QObject* parent) : TPersistent(parent) {}

TDmCMDOptions::TDmCMDOptions(QObject* parent) : TPersistent(parent) {}

TDmPSCOptions::TDmPSCOptions(QObject* parent) : TPersistent(parent), FDmPSCVar(new TDmPSCVar(this)) {}
