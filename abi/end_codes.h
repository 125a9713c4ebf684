/*
** The end codes of a step: what the module hands the host's proc_end, what the host
** gives a step it could not run or whose outputs it could not keep, and what the Python
** package reads from its extension (_zyn.end_codes). Module, host and package take them
** from here. Codes from END_DATA_MISFIT on are failures.
*/
#ifndef ZYN_ABI_END_CODES_H
#define ZYN_ABI_END_CODES_H

enum run_end_code {
    END_OK = 0,                /* the step did its work */
    END_NOTHING_SCORED = 4,    /* no valid basket: nothing to score */
    END_DATA_MISFIT = 1008,    /* an input does not fit the step; the first failing code */
    END_HOST_FAILED = 1012,    /* a host service failed, or the host could not run the step */
    END_NO_MEMORY = 1016,      /* an allocation failed */
    END_STATEMENTS = 3000      /* the step's statements are in error */
};

#endif
