// TEMPORARY: no model yet; every PPM block fails cleanly, which ends its
// item as damaged.
#include "unpack/ppm_model.h"

PpmModel::PpmModel() {}
PpmModel::~PpmModel() {}
bool PpmModel::StartBlock(BitReader&, int*) { return false; }
int PpmModel::DecodeSymbol() { return -1; }
void PpmModel::Release() {}
