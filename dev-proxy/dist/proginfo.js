// The proxy's own program table. The platform's package lists the programs
// it serves itself; this stand-in serves none.
export const progInfos = {};
