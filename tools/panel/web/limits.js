// The library's argument ranges, [lo, hi] by field, from GET /api/limits
// (read before the devices, so every control has them).
import { get } from './api.js';

let limits = null;
export const lo = (field) => limits[field][0];
export const hi = (field) => limits[field][1];

// Reads them once; true when they are there.
export async function loadLimits() {
  if (!limits) limits = await get('api/limits');
  return limits !== null;
}
