"use strict";
window.kinetraceFeatures = window.kinetraceFeatures || {};
window.kinetraceFeatures.clip = { open() {} };
