// placeholder until this model lands
