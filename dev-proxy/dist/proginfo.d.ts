import type { ProgInfos } from '../index.js';

/** The proxy's own program table (empty in this stand-in). */
export declare const progInfos: ProgInfos;
