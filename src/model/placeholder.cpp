// placeholder until the subsystem's first unit lands
