parent.postMessage(location.origin, "*");
